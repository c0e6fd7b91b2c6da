// The update road as a user walks it, signed in with two broker workers running (the worker
// stand-in, in a copy of the program's folder), in the real program's Main page in headless
// Chromium, with the release server on 127.0.0.1 and an installer of the test's own: the footer
// shows the version and the offered update, "Update Now" downloads it, the back end stops (the
// workers and the local server end), the installer gets the verified package, the program starts
// anew; the updater log holds every phase in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "attached_page.hpp"
#include "devtools_page.hpp"
#include "lib/app_context/app_configuration.hpp"
#include "private_file_manager.hpp"
#include "program_folder_with_workers.hpp"
#include "program_runner.hpp"
#include "release_sim.hpp"

using namespace ozmira_desktop_test;
namespace fs = std::filesystem;

namespace {

std::string footer_read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The phases of the updater log's lines, in order.
std::vector<std::string> footer_logged_phases(const fs::path& log) {
    std::vector<std::string> phases;
    std::istringstream lines(footer_read_text(log));
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find(R"("phase":")");
        if (at == std::string::npos) continue;
        const auto from = at + 9;
        phases.push_back(line.substr(from, line.find('"', from) - from));
    }
    return phases;
}

// Headless Chromium on a window's attach address, and the page it shows.
struct FooterBrowser {
    TempDir profile;
    std::unique_ptr<CapturedProcess> process;
    std::string origin;

    bool open(const std::string& browser, const std::string& url) {
        process = CapturedProcess::start(
            browser,
            {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
             "--no-first-run", "--no-default-browser-check", "--disable-extensions",
             "--remote-debugging-port=0", "--user-data-dir=" + profile.path().string(), url},
            {{"HOME", profile.path().string()}});
        origin = url.substr(0, url.find('/', std::string("http://").size()));
        return process &&
               eventually([&] { return devtools_port(process->err()).has_value(); }, 60s);
    }

    ozmira_shared::Result<std::map<std::string, std::string>, std::string> evaluate(
        const std::string& script, std::chrono::milliseconds deadline = 90s) {
        return evaluate_in_page(*devtools_port(process->err()), origin + "/", script, deadline);
    }

    // The first document can still be replaced shortly after Chromium opens it, and a script
    // running in it dies with it ("Execution context was destroyed"): asked again until the
    // settled page answers.
    ozmira_shared::Result<std::map<std::string, std::string>, std::string> evaluate_settled(
        const std::string& script) {
        ozmira_shared::Result<std::map<std::string, std::string>, std::string> answer =
            ozmira_shared::Err(std::string("not asked"));
        eventually(
            [&] {
                answer = evaluate(script);
                return answer.has_value();
            },
            120s);
        return answer;
    }
};

}  // namespace

TEST(UpdateFooterPage, TheFooterOffersTheUpdateAndUpdateNowInstallsItAndRestarts) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);

    const std::string host(ozmira_halvo::lib::app_context::built_release_host());
    ozmira_sim::ReleaseSim sim{host};
    TempDir work;
    sim.write_authority(work.path() / "authority.pem");
    const std::string name = "Ozmira Halvo_0.3.2_x64_en-US.msi";
    const std::string path = "/halvo/v3/vkm-terminal/vesk/Ozmira%20Halvo_0.3.2_x64_en-US.msi";
    const std::string package(400'000, 'u');
    ozmira_sim::ReleaseSimReply installer;
    installer.body = package;
    sim.serve(path, installer);
    ozmira_sim::ReleaseSimReply feed;
    feed.body =
        R"({"version":"0.3.2","notes":"Faster fills","platforms":{"windows-x86_64":{"url":")" +
        std::string("https://") + host + path + R"(","signature":")" +
        ozmira_sim::sign_release_file(name, package) + R"("}}})";
    sim.serve("/halvo/v3/vkm-terminal/vesk/latest.json", feed);
    // The installer of this test: it records the package it was given and what it held.
    const fs::path record = work.path() / "installed.txt";
    const fs::path stand_in = work.path() / "installer.sh";
    std::ofstream(stand_in) << "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$(wc -c < \"$1\")\" > '"
                            << record.string() << "'\n";
    fs::permissions(stand_in, fs::perms::owner_all);

    ProgramFolderWithWorkers installed;
    ProgramRun run;
    run.program = installed.program.string();
    ASSERT_TRUE(run.start({{"OZMIRA_RELEASE_CA_FILE", (work.path() / "authority.pem").string()},
                           {"OZMIRA_RELEASE_CONNECT_ADDRESS", sim.connect_address()},
                           {"OZMIRA_UPDATE_INSTALLER", stand_in.string()},
                           {"OZMIRA_TEST_WINDOW_READY_FALLBACK_MS", "600000"}}));
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto server = run.server_pid();
    ASSERT_TRUE(server);
    const auto login_url = run.attach_url("login");
    ASSERT_TRUE(login_url) << run.process->out();
    AttachedPage login;
    ASSERT_TRUE(login.attach(*login_url));
    const auto workers = installed.sign_in(login, run, 1);
    ASSERT_EQ(workers.size(), 2u) << run.process->out();
    std::optional<std::string> url;
    ASSERT_TRUE(eventually([&] { return (url = run.attach_url("main", 1s)).has_value(); }, 60s))
        << run.process->out();
    FooterBrowser chromium;
    ASSERT_TRUE(chromium.open(*browser, *url)) << (chromium.process ? chromium.process->err() : "");
    // The footer: the version, and the button offering the update once the first check is in.
    const std::string footer = R"((async () => {
        const until = Date.now() + 60000
        const badge = () => document.querySelector('[data-test="app-update-badge"]')
        while (Date.now() < until && badge()?.getAttribute('data-status') !== 'available')
            await new Promise((r) => setTimeout(r, 50))
        return {
            version: document.querySelector('.app-version-text')?.textContent.trim() ?? '',
            button: badge()?.textContent.trim() ?? '',
        }
    })())";
    const auto shown = chromium.evaluate_settled(footer);
    ASSERT_TRUE(shown) << shown.error() << run.process->out();
    EXPECT_EQ(*shown, (std::map<std::string, std::string>{{"version", "v0.3.1"},
                                                          {"button", "Update v0.3.2"}}));

    // The dialog with the notes; "Update Now".
    const std::string update_now = R"((async () => {
        document.querySelector('[data-test="app-update-badge"]').click()
        const until = Date.now() + 30000
        const now = () => document.querySelector('[data-test="app-update-now"]')
        while (Date.now() < until && !now()) await new Promise((r) => setTimeout(r, 50))
        const text = document.querySelector('[data-test="app-update-dialog-text"]')?.textContent ?? ''
        now()?.click()
        return { notes: text.split('\n')[0] ?? '' }
    })())";
    auto confirmed = chromium.evaluate(update_now);
    ASSERT_TRUE(confirmed) << confirmed.error();
    EXPECT_EQ(confirmed->at("notes"), "Faster fills");

    // The back end stops, the installer gets the verified package, the program starts anew.
    EXPECT_TRUE(eventually([&] { return process_gone(*server); }, 60s)) << run.process->out();
    for (const auto pid : workers) {
        EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 60s))
            << "worker " << pid << " outlived the install's stop";
    }
    ASSERT_TRUE(eventually([&] { return !footer_read_text(record).empty(); }, 60s))
        << run.process->out();
    EXPECT_EQ(footer_read_text(record), (run.data_folder() / "updates" / name).string() + " " +
                                            std::to_string(package.size()) + "\n");
    ASSERT_TRUE(run.process->wait_until(
        [](const std::string& text) { return count_of(text, kBootstrapCompletedLine) == 2; }, 90s))
        << run.process->out() << run.process->err();

    // Every phase of the install: the awaited ones in the order they ran, then the two the page
    // writes without waiting while the installer runs (their snapshots may come back in either
    // order). The later two race the restart, which may end the page before they are written.
    const auto phases = footer_logged_phases(run.data_folder() / "updater.log");
    const std::vector<std::string> awaited = {"install-start", "download-start",
                                              "download-complete", "prepare-start"};
    const std::vector<std::string> after = {"install-start-native", "prepare-complete"};
    auto at = std::find(phases.begin(), phases.end(), awaited.front());
    ASSERT_NE(at, phases.end()) << ::testing::PrintToString(phases);
    const std::vector<std::string> tail(at, phases.end());
    ASSERT_GE(tail.size(), awaited.size() + after.size()) << ::testing::PrintToString(phases);
    EXPECT_EQ(std::vector<std::string>(tail.begin(), tail.begin() + 4), awaited)
        << ::testing::PrintToString(phases);
    std::vector<std::string> rest;
    for (auto it = tail.begin() + 4; it != tail.end(); ++it) {
        if (std::find(after.begin(), after.end(), *it) != after.end()) rest.push_back(*it);
    }
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, after) << ::testing::PrintToString(phases);

    chromium.process.reset();
    run.process->signal(SIGTERM);
    const auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string();
}

// Going back to an earlier release from the Settings' Recovery card as a user does, signed in, in
// the real program's Main page in headless Chromium: the card lists the older release the
// channel's history publishes, the confirmation downloads its signed installer with the bar
// moving, the verified file lands in the home's Downloads and is shown in the file manager, the
// card tells where, and the program closes on its own.
TEST(UpdateFooterPage, TheRecoveryCardDownloadsAnOlderReleaseIntoDownloadsAndTheProgramCloses) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);

    const std::string host(ozmira_halvo::lib::app_context::built_release_host());
    ozmira_sim::ReleaseSim sim{host};
    TempDir work;
    sim.write_authority(work.path() / "authority.pem");
    const std::string folder = "/halvo/v3/vkm-terminal/vesk/";
    const std::string name = "Ozmira Halvo_0.3.0_x64_en-US.msi";
    const std::string path = folder + "Ozmira%20Halvo_0.3.0_x64_en-US.msi";
    const std::string installer(400'000, 'r');
    ozmira_sim::ReleaseSimReply body;
    body.body = installer;
    // In pieces with pauses, so that the page sees the bar between its ends.
    body.piece_bytes = 50'000;
    body.piece_delay = 150ms;
    sim.serve(path, body);
    ozmira_sim::ReleaseSimReply history;
    history.body = R"({"releases":[{"version":"0.3.0","platforms":{"windows-x86_64":{"url":")" +
                   std::string("https://") + host + path + R"(","signature":")" +
                   ozmira_sim::sign_release_file(name, installer) + R"("}}}]})";
    sim.serve(folder + "releases.json", history);
    PrivateFileManager files;
    ASSERT_TRUE(files.start()) << (files.bus ? files.bus->err() : "no dbus-daemon");

    ProgramRun run;
    ASSERT_TRUE(run.start({{"OZMIRA_RELEASE_CA_FILE", (work.path() / "authority.pem").string()},
                           {"OZMIRA_RELEASE_CONNECT_ADDRESS", sim.connect_address()},
                           {"DBUS_SESSION_BUS_ADDRESS", files.address},
                           {"OZMIRA_TEST_WINDOW_READY_FALLBACK_MS", "600000"}}));
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto login_url = run.attach_url("login");
    ASSERT_TRUE(login_url) << run.process->out();
    AttachedPage login;
    ASSERT_TRUE(login.attach(*login_url));
    ASSERT_TRUE(login.send(
        R"({"kind":"invoke","id":1,"cmd":"login","args":{"request":{"username":"alice","password":"pw"}}})"));
    std::optional<std::string> url;
    ASSERT_TRUE(eventually([&] { return (url = run.attach_url("main", 1s)).has_value(); }, 60s))
        << run.process->out();
    FooterBrowser chromium;
    ASSERT_TRUE(chromium.open(*browser, *url)) << (chromium.process ? chromium.process->err() : "");

    // Settings from Main's menu; the card offers 0.3.0 once the history is read.
    const auto offered = chromium.evaluate_settled(R"((async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const until = Date.now() + 60000
        const card = () => document.querySelector('[data-test="settings-rollback-card"]')
        const start = () => card()?.querySelector('[data-test="rollback-start"]')
        while (Date.now() < until && !(start() && !start().disabled)) {
            if (!card()) [...document.querySelectorAll('.el-menu-item')]
                .find((item) => item.textContent.trim() === 'Settings')?.click()
            await sleep(100)
        }
        if (!start() || start().disabled)
            throw new Error('no release offered: ' + (card()?.innerText ?? document.body.innerText).slice(0, 600))
        return { version: card().querySelector('[data-test="rollback-version"]')?.innerText.trim() ?? '' }
    })())");
    ASSERT_TRUE(offered) << offered.error() << run.process->out();
    EXPECT_NE(offered->at("version").find("0.3.0"), std::string::npos) << offered->at("version");

    // Roll back, confirmed: the bar's values as they move, then the card's outcome.
    const auto asked = std::chrono::steady_clock::now();
    const auto rolled = chromium.evaluate(R"((async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const card = document.querySelector('[data-test="settings-rollback-card"]')
        card.querySelector('[data-test="rollback-start"]').click()
        let confirm
        for (let tries = 0; tries < 200 && !confirm; tries++) {
            await sleep(50)
            confirm = document.querySelector('[data-test="rollback-confirm"]')
        }
        if (!confirm) throw new Error('no confirmation')
        confirm.click()
        const values = new Set()
        const until = Date.now() + 60000
        let outcome = ''
        while (Date.now() < until && !outcome) {
            const bar = card.querySelector('[data-test="rollback-progress"] [role="progressbar"]')
            const value = bar?.getAttribute('aria-valuenow')
            if (value !== null && value !== undefined) values.add(value)
            outcome = card.querySelector('[data-test="rollback-outcome"]')?.textContent.trim() ?? ''
            await sleep(20)
        }
        return { outcome, values: [...values].join(',') }
    })())");
    ASSERT_TRUE(rolled) << rolled.error() << run.process->out();
    const fs::path target = run.home.path() / "Downloads" / name;
    EXPECT_NE(rolled->at("outcome").find(target.string()), std::string::npos)
        << rolled->at("outcome");
    // More than one value between the ends: the bar moved.
    std::set<std::string> values;
    std::istringstream listed(rolled->at("values"));
    for (std::string value; std::getline(listed, value, ',');) {
        if (value != "0" && value != "100") values.insert(value);
    }
    EXPECT_GE(values.size(), 1u) << rolled->at("values");
    EXPECT_EQ(footer_read_text(target), installer);
    expect_installer_shown_then_closed(files, run, "Ozmira%20Halvo_0.3.0_x64_en-US.msi", asked);
}
