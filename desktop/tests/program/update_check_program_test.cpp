// The update road as a page of the real program walks it, against the release server on
// 127.0.0.1 (the headless run's stand-in for the release host): the check offers a signed
// release, the page downloads it with its progress on a channel, the install is refused by a build
// that has no installer, and the update is released.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "attached_page.hpp"
#include "lib/app_context/app_configuration.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "program_runner.hpp"
#include "release_sim.hpp"

using namespace ozmira_desktop_test;
namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;

// The update's id ties the steps together: the check returns it, and the download, both installs
// and the close name it. The order matters, because the last install is expected to fail only
// after the close has released that id.
TEST(UpdateCheckProgram, ThePageChecksDownloadsAndReleasesASignedUpdate) {
    ozmira_sim::ReleaseSim sim{std::string(ozmira_halvo::lib::app_context::built_release_host())};
    TempDir certificates;
    // Written before the program starts, since its environment names this file. The folder is
    // declared ahead of the run and so outlives it.
    sim.write_authority(certificates.path() / "authority.pem");
    const std::string host =
        "https://" + std::string(ozmira_halvo::lib::app_context::built_release_host());
    const std::string package(200'000, 'u');
    // The URL carries the space as %20, while the signature below and the file kept on disk use
    // the plain name with a space.
    const std::string path = "/halvo/v3/vkm-terminal/vesk/Ozmira%20Halvo_0.3.2_x64_en-US.msi";
    ozmira_sim::ReleaseSimReply installer;
    installer.body = package;
    sim.serve(path, installer);
    ozmira_sim::ReleaseSimReply feed;
    feed.body = R"({"version":"0.3.2","notes":"Fixes","platforms":{"windows-x86_64":{"url":")" +
                host + path + R"(","signature":")" +
                ozmira_sim::sign_release_file("Ozmira Halvo_0.3.2_x64_en-US.msi", package) +
                R"("}}})";
    sim.serve("/halvo/v3/vkm-terminal/vesk/latest.json", feed);

    ProgramRun run;
    ASSERT_TRUE(
        run.start({{"OZMIRA_RELEASE_CA_FILE", (certificates.path() / "authority.pem").string()},
                   {"OZMIRA_RELEASE_CONNECT_ADDRESS", sim.connect_address()}}));
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto url = run.attach_url("login");
    ASSERT_TRUE(url);
    AttachedPage page;
    ASSERT_TRUE(page.attach(*url));

    const auto offered = page.invoke(1, "check_signed_update", R"({"timeoutMs":10000})", 30s);
    ASSERT_TRUE(offered) << run.process->out();
    // The match is on adjacent fields, so their order in the answer counts as well as their
    // values.
    ASSERT_NE(offered->find(R"("currentVersion":"0.3.1","version":"0.3.2","body":"Fixes")"),
              std::string::npos)
        << *offered;
    // The 6 is the length of "rid": with its quotes and colon. The id runs to the next comma and
    // is spliced into later requests as raw JSON text, so it needs no conversion.
    const auto rid_at = offered->find(R"("rid":)") + 6;
    const std::string rid = offered->substr(rid_at, offered->find(',', rid_at) - rid_at);

    // Sent without waiting for the answer, so that the loop below can collect the channel's
    // records that arrive ahead of it.
    ASSERT_TRUE(
        page.send(R"({"kind":"invoke","id":2,"cmd":"plugin:updater|download","args":{"rid":)" +
                  rid + R"(,"onEvent":{"__ozmiraChannel":77}}})"));
    // Every record before the answer: Started, the pieces, Finished.
    std::vector<std::string> events;
    std::optional<std::string> answer;
    // Channel records are tested for first, and a message that is neither a record nor the answer
    // to request 2 is dropped. The comma in the pattern keeps an id such as 20 from matching. The
    // 60 seconds apply to each read, not to the whole download.
    while (!answer) {
        auto message = page.read_until(R"("id":)", 60s);
        ASSERT_TRUE(message) << "no answer to the download";
        if (message->find(R"("kind":"channel")") != std::string::npos) {
            events.push_back(*message);
        } else if (message->find(R"("id":2,)") != std::string::npos) {
            answer = message;
        }
    }
    EXPECT_NE(answer->find(R"("ok":true)"), std::string::npos) << *answer;
    // Three is the least possible: Started, one piece and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_NE(events.front().find(R"({"data":{"contentLength":200000},"event":"Started"})"),
              std::string::npos)
        << events.front();
    EXPECT_NE(events.back().find(R"({"event":"Finished"})"), std::string::npos) << events.back();
    const auto kept = run.data_folder() / "updates" / "Ozmira Halvo_0.3.2_x64_en-US.msi";
    // The lambda runs only if the expectation fails, and then lists the files under the home to
    // show where the package went.
    EXPECT_TRUE(fs::exists(kept)) << [&] {
        std::string found;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(run.home.path(), ec)) {
            found += entry.path().string() + "\n";
        }
        return found;
    }();

    // A refusal still comes back as an answer, so the text is what tells it from success. The
    // refused install leaves the update held, which the close then relies on.
    const auto installed = page.invoke(3, "plugin:updater|install", R"({"rid":)" + rid + "}", 30s);
    ASSERT_TRUE(installed) << run.process->out() << run.process->err();
    EXPECT_NE(installed->find("no installer for this platform"), std::string::npos) << *installed;
    const auto closed = page.invoke(4, "plugin:resources|close", R"({"rid":)" + rid + "}", 30s);
    ASSERT_TRUE(closed);
    EXPECT_NE(closed->find(R"("ok":true)"), std::string::npos) << *closed;
    // The same request as before now fails for a different reason, which shows that the close
    // released the update.
    const auto gone = page.invoke(5, "plugin:updater|install", R"({"rid":)" + rid + "}", 30s);
    ASSERT_TRUE(gone);
    EXPECT_NE(gone->find("no update is held"), std::string::npos) << *gone;

    run.process->signal(SIGTERM);
    const auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string();
}
