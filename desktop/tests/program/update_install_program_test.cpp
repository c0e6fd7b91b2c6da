// An update install as the real program runs it, started headless with its own local server: the
// Login page asks for the install's preparation, which answers only once the server has stopped
// and the files are written, and then for the restart, after which the program starts afresh in
// the same process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "attached_page.hpp"
#include "program_runner.hpp"

namespace fs = std::filesystem;
using namespace ozmira_desktop_test;

namespace {

constexpr const char* kReady = "✅ [bootstrap] App bootstrap completed successfully.";

// The newest modification of a file named `name` anywhere under `folder`.
std::optional<fs::file_time_type> written_at(const fs::path& folder, const std::string& name) {
    std::optional<fs::file_time_type> newest;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (entry.path().filename() != name) continue;
        const auto at = entry.last_write_time(ec);
        if (!ec && (!newest || at > *newest)) newest = at;
    }
    return newest;
}

}  // namespace

TEST(ProgramUpdateInstall, PreparesWithTheServerStoppedAndFilesWrittenThenRestarts) {
    ProgramRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto server = run.server_pid();
    ASSERT_TRUE(server) << "the program runs its local server";
    const auto url = run.attach_url("login");
    ASSERT_TRUE(url) << run.process->out();
    AttachedPage page;
    ASSERT_TRUE(page.attach(*url));

    const auto asked = fs::file_time_type::clock::now();
    const auto started = std::chrono::steady_clock::now();
    // Within its deadlines (10 s + 4 s) the program answers, or ends and the socket with it.
    const auto prepared = page.invoke(1, "prepare_update_install", "{}", 30s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(prepared) << "no answer; the program's output:\n"
                          << run.process->out() << run.process->err();
    EXPECT_EQ(*prepared, R"({"kind":"reply","id":1,"ok":true,"payload":{"result":null}})");
    // Two settles of 150 ms at least.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_TRUE(eventually([&] { return process_gone(*server); }, 10s))
        << "the local server outlived the preparation";
    const std::string out = run.process->out();
    for (const char* step :
         {"[UpdaterInstall] install started", "[UpdaterInstall] backend shutdown completed",
          "[UpdaterInstall] persistence flush completed"}) {
        EXPECT_EQ(count_of(out, step), 1u) << step << "\n" << out;
    }
    for (const char* file : {"settings.json", "workspace.json"}) {
        const auto at = written_at(run.home.path(), file);
        ASSERT_TRUE(at) << file << " was never written";
        EXPECT_GE(*at, asked - std::chrono::seconds(1)) << file << " was not written anew";
    }

    // The installer has run: the windows go away and the program starts again in this process.
    const auto restarted = page.invoke(2, "request_update_restart", "{}", 10s);
    if (restarted) {
        EXPECT_EQ(*restarted, R"({"kind":"reply","id":2,"ok":true,"payload":{"result":null}})");
    }
    ASSERT_TRUE(run.process->wait_until(
        [](const std::string& text) { return count_of(text, kReady) == 2; }, 90s))
        << run.process->out() << run.process->err();
    EXPECT_EQ(count_of(run.process->out(), "forced exit fallback triggered"), 0u);

    run.process->signal(SIGTERM);
    const auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string() << run.process->err();
}
