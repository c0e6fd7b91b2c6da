// An update install as the real program runs it, started headless with its own local server: the
// Login page asks for the install's preparation, which answers only once the server has stopped
// and the files are written, and then for the restart, after which the program starts afresh in
// the same process. Then the same with a user signed in and two broker workers running (the
// worker stand-in, in a copy of the program's folder): the preparation ends them first.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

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

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The program's folder as an installation lays it out, but with the worker stand-in as its
// worker and two VKM connections that load at sign-in in its packaged configuration. The program
// is copied (linked where the file system allows), since it finds its folder through its own
// executable.
struct ProgramFolderWithWorkers {
    TempDir folder;
    fs::path program = folder.path() / "ozmira_halvo";
    fs::path workers = folder.path() / "workers";
    std::vector<std::string> ids{"vkm-a", "vkm-b"};

    ProgramFolderWithWorkers() {
        std::error_code ec;
        fs::create_hard_link(halvo_program(), program, ec);
        if (ec) fs::copy_file(halvo_program(), program);
        fs::create_directories(workers);
        fs::create_symlink(OZMIRA_FAKE_WORKER_PROGRAM, workers / "tessaro");
        std::string yaml = "runtime_id: ozmira-halvo-vkm\nadapter_instances:\n";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            yaml += "  - {connection_id: " + ids[i] +
                    ", adapter_type: vkm, display_name: " + ids[i] +
                    ", endpoint: {host: front.example.com, port: " + std::to_string(41200 + i) +
                    "}, market_data_endpoint: {host: md.example.com, " +
                    "port: " + std::to_string(42200 + i) +
                    "}, configuration: {environment: demo}, load_on_login: true}\n";
        }
        put(folder.path() / "config" / "runtime.yaml", yaml);
    }

    // Alice's saved connections, one for each instance.
    void store_connections(const fs::path& user_folder) const {
        std::string stored =
            R"({"timestamps":{"create_time":"2025-01-01T00:00:00Z"},"connections":[)";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            stored += std::string(i ? "," : "") + R"({"connection_id":")" + ids[i] +
                      R"(","adapter_kind":"vkm","display_name":")" + ids[i] +
                      R"(","broker_username":"u","environment":"demo"})";
        }
        put(user_folder / "broker_connections.json", stored + "]}");
    }

    // The process ids of the workers that recorded a start, by connection.
    std::set<std::uint32_t> started_workers() const {
        std::set<std::uint32_t> pids;
        for (const auto& id : ids) {
            std::istringstream lines(read_text(workers / ("fake_worker.vkm." + id + ".log")));
            std::string line;
            while (std::getline(lines, line)) {
                if (line.find(R"("event":"start")") == std::string::npos) continue;
                const auto at = line.find(R"("pid":)");
                if (at != std::string::npos)
                    pids.insert(static_cast<std::uint32_t>(std::stoul(line.substr(at + 6))));
            }
        }
        return pids;
    }
};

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
    // The program's log lines reach its output through the log writer, after the answer may have.
    EXPECT_TRUE(eventually(
        [&] {
            return count_of(run.process->out(), "[UpdaterInstall] persistence flush completed") > 0;
        },
        10s));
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

TEST(ProgramUpdateInstall, SignedInWithWorkersRunningThePreparationEndsThemAndTheServer) {
    ProgramFolderWithWorkers installed;
    ProgramRun run;
    run.program = installed.program.string();
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto server = run.server_pid();
    ASSERT_TRUE(server) << "the program runs its local server";
    const auto login_url = run.attach_url("login");
    ASSERT_TRUE(login_url) << run.process->out();
    AttachedPage login;
    ASSERT_TRUE(login.attach(*login_url));

    // The sign-in loads both connections: a worker each, started and ready. Login's window
    // closes as Main opens, so its page may not see the answer.
    installed.store_connections(run.home.path() / "config" / "com.ozmira.halvo" / "alice");
    ASSERT_TRUE(login.send(
        R"({"kind":"invoke","id":1,"cmd":"login","args":{"request":{"username":"alice","password":"pw"}}})"));
    std::set<std::uint32_t> workers;
    ASSERT_TRUE(eventually(
        [&] {
            workers = installed.started_workers();
            return workers.size() == 2;
        },
        60s))
        << run.process->out();
    for (const auto pid : workers) EXPECT_FALSE(process_gone(pid)) << "worker " << pid;

    std::optional<std::string> main_url;
    ASSERT_TRUE(
        eventually([&] { return (main_url = run.attach_url("main", 1s)).has_value(); }, 60s))
        << run.process->out();
    AttachedPage main;
    ASSERT_TRUE(main.attach(*main_url));
    const auto started = std::chrono::steady_clock::now();
    const auto prepared = main.invoke(2, "prepare_update_install", "{}", 30s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(prepared) << "no answer; the program's output:\n"
                          << run.process->out() << run.process->err();
    EXPECT_EQ(*prepared, R"({"kind":"reply","id":2,"ok":true,"payload":{"result":null}})");
    EXPECT_GE(took, std::chrono::milliseconds(300));
    // The answer came after the stop: the workers and the server have gone by now, or are going.
    for (const auto pid : workers) {
        EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 10s))
            << "worker " << pid << " outlived the preparation";
    }
    EXPECT_TRUE(eventually([&] { return process_gone(*server); }, 10s))
        << "the local server outlived the preparation";
    EXPECT_TRUE(eventually(
        [&] {
            return count_of(run.process->out(), "[UpdaterInstall] persistence flush completed") > 0;
        },
        10s));
    const std::string out = run.process->out();
    EXPECT_EQ(count_of(out, "[UpdaterInstall] backend shutdown completed"), 1u) << out;
    EXPECT_EQ(count_of(out, "[UpdaterInstall] persistence flush completed"), 1u) << out;
    EXPECT_EQ(count_of(out, "Broker-worker shutdown did not complete"), 0u) << out;
    // No worker was started again behind the stop.
    EXPECT_EQ(installed.started_workers(), workers);

    const auto restarted = main.invoke(3, "request_update_restart", "{}", 10s);
    if (restarted) {
        EXPECT_EQ(*restarted, R"({"kind":"reply","id":3,"ok":true,"payload":{"result":null}})");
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
