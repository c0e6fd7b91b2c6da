// Going back to an earlier release as the real program does it, against the release server on
// 127.0.0.1 and a file manager of the test's own on a private session bus: the refusals the page
// sees (a version that is not older, a history that does not list the address, a history that is
// not there), then a signed installer downloaded with its progress into the home's Downloads,
// shown in the file manager, and the program's exit 3 seconds after the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "attached_page.hpp"
#include "lib/app_context/app_configuration.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "private_file_manager.hpp"
#include "program_runner.hpp"
#include "release_sim.hpp"

using namespace ozmira_desktop_test;
namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;

namespace {

std::string rollback_read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RollbackInvoke {
    std::vector<std::string> events;
    std::optional<std::string> reply;
};

// Sends the call and keeps every message up to its reply: the progress events come before it.
RollbackInvoke invoke_rollback(AttachedPage& page, int id, const std::string& args) {
    RollbackInvoke out;
    if (!page.send(R"({"kind":"invoke","id":)" + std::to_string(id) +
                   R"(,"cmd":"download_rollback_installer","args":)" + args + "}"))
        return out;
    for (;;) {
        auto message = page.read_until(R"("kind":)", 60s);
        if (!message) return out;
        if (message->find(R"("kind":"event")") != std::string::npos) {
            out.events.push_back(*message);
        } else if (message->find(R"("id":)" + std::to_string(id) + ",") != std::string::npos) {
            out.reply = message;
            return out;
        }
    }
}

}  // namespace

TEST(RollbackDownloadProgram, RefusalsThenASignedInstallerSavedShownAndTheProgramCloses) {
    const std::string host(ozmira_halvo::lib::app_context::built_release_host());
    ozmira_sim::ReleaseSim sim{host};
    TempDir certificates;
    sim.write_authority(certificates.path() / "authority.pem");
    const std::string folder = "/halvo/v3/vkm-terminal/vesk/";
    const std::string name = "Ozmira Halvo_0.3.0_x64_en-US.msi";
    const std::string path = folder + "Ozmira%20Halvo_0.3.0_x64_en-US.msi";
    const std::string url = "https://" + host + path;
    const std::string installer(300'000, 'r');
    ozmira_sim::ReleaseSimReply body;
    body.body = installer;
    sim.serve(path, body);
    PrivateFileManager files;
    ASSERT_TRUE(files.start()) << (files.bus ? files.bus->err() : "no dbus-daemon");

    ProgramRun run;
    ASSERT_TRUE(
        run.start({{"OZMIRA_RELEASE_CA_FILE", (certificates.path() / "authority.pem").string()},
                   {"OZMIRA_RELEASE_CONNECT_ADDRESS", sim.connect_address()},
                   {"DBUS_SESSION_BUS_ADDRESS", files.address}}));
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto page_url = run.attach_url("login");
    ASSERT_TRUE(page_url);
    AttachedPage page;
    ASSERT_TRUE(page.attach(*page_url));
    const auto args = [&](const std::string& version, const std::string& address) {
        return R"({"url":")" + address + R"(","version":")" + version + R"(","transferId":"t-1"})";
    };

    // The installed version is not older than itself; nothing is fetched for it.
    auto same = invoke_rollback(
        page, 1, args("0.3.1", "https://" + host + folder + "Ozmira%20Halvo_0.3.1_x64_en-US.msi"));
    ASSERT_TRUE(same.reply) << run.process->out();
    EXPECT_NE(same.reply->find("rollback target must precede the installed version"),
              std::string::npos)
        << *same.reply;
    EXPECT_NE(same.reply->find(R"("errorCode":"UPDATER_RELEASE_FETCH_FAILED")"), std::string::npos);
    EXPECT_NE(same.reply->find(R"("errorAction":"RETRY")"), std::string::npos);
    EXPECT_TRUE(sim.requests().empty());

    // No history published yet: its 404 with the body.
    auto missing = invoke_rollback(page, 2, args("0.3.0", url));
    ASSERT_TRUE(missing.reply);
    EXPECT_NE(missing.reply->find("returned HTTP 404 Not Found"), std::string::npos)
        << *missing.reply;

    // A history whose entry for the version lists another address, then one that lists this one
    // with a signature that is a number: not the artifact.
    ozmira_sim::ReleaseSimReply history;
    history.body = R"({"releases":[{"version":"0.3.0","platforms":{"windows-x86_64":{"url":")" +
                   url + R"(?x","signature":"a"}}},{"version":"0.3.0","platforms":)" +
                   R"({"windows-x86_64":{"url":")" + url + R"(","signature":7}}}]})";
    sim.serve(folder + "releases.json", history);
    auto numeric = invoke_rollback(page, 3, args("0.3.0", url));
    ASSERT_TRUE(numeric.reply);
    EXPECT_NE(
        numeric.reply->find("rollback artifact is missing from the installed channel history"),
        std::string::npos)
        << *numeric.reply;
    for (const auto& requested : sim.requests())
        EXPECT_EQ(requested.find(".msi"), std::string::npos) << "the installer was fetched";

    // The later entry with the matching address gives the signature.
    history.body = R"({"releases":[{"version":"0.3.0","platforms":{"windows-x86_64":{"url":")" +
                   url + R"(?x","signature":"a"}}},{"version":"0.3.0","platforms":)" +
                   R"({"windows-x86_64":{"url":")" + url + R"(","signature":")" +
                   ozmira_sim::sign_release_file(name, installer) + R"("}}}]})";
    sim.serve(folder + "releases.json", history);
    const auto asked = std::chrono::steady_clock::now();
    auto saved = invoke_rollback(page, 4, args("0.3.0", url));
    ASSERT_TRUE(saved.reply) << run.process->out() << run.process->err();
    const fs::path target = run.home.path() / "Downloads" / name;
    EXPECT_NE(saved.reply->find(R"("ok":true)"), std::string::npos) << *saved.reply;
    EXPECT_NE(saved.reply->find(target.string()), std::string::npos) << *saved.reply;
    EXPECT_EQ(rollback_read_text(target), installer);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(entry.path().filename(), name) << "no temporary file is left";

    // Every event names the transfer and the target, the first with nothing written yet, the
    // last with everything.
    ASSERT_GE(saved.events.size(), 2u);
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < saved.events.size(); ++i) {
        const auto& event = saved.events[i];
        EXPECT_NE(event.find(R"("event":"rollback-download-progress")"), std::string::npos);
        auto message = codec::parse_value(event);
        ASSERT_TRUE(message) << event;
        const auto* payload = message->find("payload");
        ASSERT_NE(payload, nullptr) << event;
        EXPECT_EQ(payload->find("transferId")->as_string(), "t-1");
        EXPECT_EQ(payload->find("targetPath")->as_string(), target.string());
        EXPECT_EQ(payload->find("contentLength")->as_unsigned(), installer.size());
        const auto bytes = payload->find("downloadedBytes")->as_unsigned();
        if (i == 0) EXPECT_EQ(bytes, 0u);
        EXPECT_GE(bytes, last);
        last = bytes;
        EXPECT_EQ(payload->find("percentage")->as_unsigned(), bytes * 100 / installer.size());
    }
    EXPECT_EQ(last, installer.size());

    // Shown selected in its folder, then the program closes on its own, no sooner than 3 s.
    expect_installer_shown_then_closed(files, run, "Ozmira%20Halvo_0.3.0_x64_en-US.msi", asked);
}
