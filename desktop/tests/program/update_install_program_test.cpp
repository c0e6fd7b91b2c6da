// An update install as the real program runs it, started headless with its own local server: the
// Login page asks for the install's preparation, which answers only once the server has stopped
// and the files are written, and then for the restart, after which the program starts afresh in
// the same process. Then the same with a user signed in and two broker workers running (the
// worker stand-in, in a copy of the program's folder): the preparation ends them first. Last, a
// restart whose teardown never ends: the fallback ends the old process within its bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "attached_page.hpp"
#include "program_folder_with_workers.hpp"
#include "program_runner.hpp"

namespace fs = std::filesystem;
using namespace ozmira_desktop_test;

namespace {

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

// The program started and ready with its local server, and the two steps a page asks of it: the
// install's preparation, then the restart.
class ProgramUpdateInstall : public ::testing::Test {
protected:
    // Starts `program` and attaches to its Login page; the server's process id.
    void start(const std::string& program = halvo_program()) {
        run.program = program;
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
        server = run.server_pid();
        ASSERT_TRUE(server) << "the program runs its local server";
        const auto url = run.attach_url("login");
        ASSERT_TRUE(url) << run.process->out();
        ASSERT_TRUE(login.attach(*url));
    }

    // Asks `page` for the preparation: it answers within its deadlines (10 s + 4 s) after two
    // settles of 150 ms at least, or the program ends and the socket with it; the local server
    // is gone by then and the preparation's log lines are out.
    void prepare(AttachedPage& page, int id) {
        const auto started = std::chrono::steady_clock::now();
        const auto prepared = page.invoke(id, "prepare_update_install", "{}", 30s);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(prepared) << "no answer; the program's output:\n"
                              << run.process->out() << run.process->err();
        EXPECT_EQ(*prepared, R"({"kind":"reply","id":)" + std::to_string(id) +
                                 R"(,"ok":true,"payload":{"result":null}})");
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_TRUE(eventually([&] { return process_gone(*server); }, 10s))
            << "the local server outlived the preparation";
        // The program's log lines reach its output through the log writer, after the answer
        // may have.
        EXPECT_TRUE(eventually(
            [&] {
                return count_of(run.process->out(),
                                "[UpdaterInstall] persistence flush completed") > 0;
            },
            10s));
    }

    // The installer has run: the windows go away and the program starts again in this process;
    // then it ends on SIGTERM as it ends any day.
    void restart_and_end(AttachedPage& page, int id) {
        const auto restarted = page.invoke(id, "request_update_restart", "{}", 10s);
        if (restarted) {
            EXPECT_EQ(*restarted, R"({"kind":"reply","id":)" + std::to_string(id) +
                                      R"(,"ok":true,"payload":{"result":null}})");
        }
        ASSERT_TRUE(run.process->wait_until(
            [](const std::string& text) { return count_of(text, kBootstrapCompletedLine) == 2; },
            90s))
            << run.process->out() << run.process->err();
        EXPECT_EQ(count_of(run.process->out(), "forced exit fallback triggered"), 0u);

        run.process->signal(SIGTERM);
        const auto status = run.process->wait_exit(60s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success()) << status->to_string() << run.process->err();
    }

    ProgramRun run;
    std::optional<std::uint32_t> server;
    AttachedPage login;
};

}  // namespace

TEST_F(ProgramUpdateInstall, PreparesWithTheServerStoppedAndFilesWrittenThenRestarts) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto asked = fs::file_time_type::clock::now();
    ASSERT_NO_FATAL_FAILURE(prepare(login, 1));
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
    restart_and_end(login, 2);
}

TEST_F(ProgramUpdateInstall, SignedInWithWorkersRunningThePreparationEndsThemAndTheServer) {
    ProgramFolderWithWorkers installed;
    ASSERT_NO_FATAL_FAILURE(start(installed.program.string()));

    // The sign-in loads both connections: a worker each, started and ready.
    const auto workers = installed.sign_in(login, run, 1);
    ASSERT_EQ(workers.size(), 2u) << run.process->out();
    for (const auto pid : workers) EXPECT_FALSE(process_gone(pid)) << "worker " << pid;

    std::optional<std::string> main_url;
    ASSERT_TRUE(
        eventually([&] { return (main_url = run.attach_url("main", 1s)).has_value(); }, 60s))
        << run.process->out();
    AttachedPage main;
    ASSERT_TRUE(main.attach(*main_url));
    ASSERT_NO_FATAL_FAILURE(prepare(main, 2));
    // The answer came after the stop: the workers have gone by now, or are going.
    for (const auto pid : workers) {
        EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 10s))
            << "worker " << pid << " outlived the preparation";
    }
    const std::string out = run.process->out();
    EXPECT_EQ(count_of(out, "[UpdaterInstall] backend shutdown completed"), 1u) << out;
    EXPECT_EQ(count_of(out, "[UpdaterInstall] persistence flush completed"), 1u) << out;
    EXPECT_EQ(count_of(out, "Broker-worker shutdown did not complete"), 0u) << out;
    // No worker was started again behind the stop.
    EXPECT_EQ(installed.started_workers(), workers);
    restart_and_end(main, 3);
}

namespace {

// Whether one of the process's threads waits for the other end of a pipe (opening it).
bool waits_on_a_pipe(std::uint32_t pid) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string wchan;
        std::ifstream(task.path() / "wchan") >> wchan;
        if (wchan == "wait_for_partner") return true;
    }
    return false;
}

// Whether this machine lets a user make a mount namespace of its own (inside a user namespace).
bool mount_namespaces_available() {
    return std::system("unshare --user --map-root-user --mount true >/dev/null 2>&1") == 0;
}

}  // namespace

// The restart's fallback holds whatever the old process does once its event loop has ended. Here
// its teardown waits for a name look-up that never ends: the update check's, of the release host,
// in a mount namespace of the program's own whose hosts file is a pipe that nobody writes (a
// resolver that never answers, as in a sandbox without its network). The old process is gone 8 s
// after the restart was asked for, with exit code 0 and the fallback's line, instead of lingering
// for as long as the look-up takes and starting anew behind it.
TEST(ProgramUpdateRestart, TheFallbackEndsTheOldProcessWhateverItsTeardownWaitsFor) {
    if (!mount_namespaces_available()) GTEST_SKIP() << "no mount namespace of a user's own here";
    TempDir folder;
    const auto hosts = folder.path() / "hosts";
    ASSERT_EQ(::mkfifo(hosts.c_str(), 0600), 0);
    ProgramRun run;
    // In a mount namespace of its own, with the pipe over its hosts file.
    const std::string bind = "mount --bind \"$0\" /etc/hosts && exec \"$@\"";
    run.launcher = {"unshare", "--user", "--map-root-user", "--mount", "--", "sh", "-c", bind};
    run.launcher.push_back(hosts.string());
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto url = run.attach_url("login");
    ASSERT_TRUE(url) << run.process->out();
    AttachedPage login;
    ASSERT_TRUE(login.attach(*url));

    ASSERT_TRUE(login.send(
        R"({"kind":"invoke","id":1,"cmd":"check_signed_update","args":{"timeoutMs":30000}})"));
    ASSERT_TRUE(eventually([&] { return waits_on_a_pipe(run.process->pid()); }, 30s))
        << "the update check never looked the release host up";
    const auto asked = std::chrono::steady_clock::now();
    // The answer may not reach the page before its window goes.
    const auto restarted = login.invoke(2, "request_update_restart", "{}", 10s);
    if (restarted)
        EXPECT_EQ(*restarted, R"({"kind":"reply","id":2,"ok":true,"payload":{"result":null}})");

    const auto status = run.process->wait_exit(60s);
    const auto took = std::chrono::steady_clock::now() - asked;
    if (!status) {
        // Let a look-up still waiting end (a writer that opens and closes the pipe), so that the
        // process can be ended and reaped; without one waiting the open fails at once.
        const int writer = ::open(hosts.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(status) << "the old process outlived the restart's fallback:\n"
                        << run.process->out();
    EXPECT_TRUE(status->success()) << status->to_string();
    EXPECT_GE(took, 8s);
    EXPECT_LT(took, 30s);
    const auto out = run.process->out();
    EXPECT_EQ(count_of(out, "[UpdaterInstall] process exit requested"), 1u) << out;
    EXPECT_EQ(count_of(out, "[UpdaterInstall] forced exit fallback triggered"), 1u) << out;
    EXPECT_EQ(count_of(out, kBootstrapCompletedLine), 1u) << "it did not start anew behind it";
}
