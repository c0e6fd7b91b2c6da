// Start and stop of the local server with real child processes: the real nats-server for the
// paths that work, the fake server program for the start failures.
#include "infra/nats_server/nats_server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/platform/process_list.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_halvo::infra::nats_server {
namespace {

namespace fs = std::filesystem;
namespace testing = ozmira_shared::testing;
namespace platform = ozmira_shared::platform;
namespace error = ozmira_shared::error;
namespace async = ozmira_shared::async;
using namespace std::chrono_literals;
using testing::TempFolder;

// The programs built beside these tests: a fake server for the start failures a real one cannot be
// made to show, and a stand-in for the desktop program that starts the local server and waits to
// be killed (arguments <base folder> <resource folder> <client port> <monitoring port>; it prints
// the server's pid, or "failed").
std::string fake_nats_server_program() {
    return OZMIRA_FAKE_NATS_SERVER;
}
std::string nats_server_parent_program() {
    return OZMIRA_NATS_SERVER_PARENT;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool process_exists(std::uint32_t pid) {
    auto info = platform::process_list::read_process(pid);
    return info && !info->zombie;
}

const error::ApiErrorField* field(const ApiError& e, std::string_view key) {
    for (const auto& f : e.error_fields) {
        if (f.key == key) return &f;
    }
    return nullptr;
}

class EmbeddedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = temp.path() / "nats";
        options.resource_folder = temp.path() / "resources";
        options.executable_folder = temp.path() / "no-such-folder";
        options.installed_programs = {};
        options.endpoints.client_port = testing::free_loopback_port();
        options.endpoints.monitoring_port = testing::free_loopback_port();
        options.pause = 50ms;
        options.readiness_attempts = 100;  // 5 s for a loaded machine
    }

    // Puts `program` at <resources>/bin/nats-server.
    void install(const std::string& program) {
        fs::create_directories(*options.resource_folder / "bin");
        fs::create_symlink(program, *options.resource_folder / "bin" / "nats-server");
    }

    void fake_mode(const std::string& mode) {
        fs::create_directories(base);
        std::ofstream(base / "fake-mode") << mode;
    }

    TempFolder temp;
    fs::path base;
    NatsServerStartOptions options;
};

TEST(NatsServerCandidates, OrderOfFoldersAndNames) {
    NatsServerStartOptions o;
    o.resource_folder = "/res";
    o.executable_folder = "/exe";
    o.installed_programs = {"/usr/sbin/nats-server"};
    const std::vector<fs::path> expected = {
        "/res/bin/nats-server",     "/res/resources/bin/nats-server",
        "/res/bin/nats-server.exe", "/res/resources/bin/nats-server.exe",
        "/exe/bin/nats-server",     "/exe/resources/bin/nats-server",
        "/exe/bin/nats-server.exe", "/exe/resources/bin/nats-server.exe",
        "/usr/sbin/nats-server"};
    EXPECT_EQ(nats_server_candidates(o), expected);
    o.resource_folder.reset();
    EXPECT_EQ(nats_server_candidates(o).front(), fs::path("/exe/bin/nats-server"));
}

// A program under the working folder is never run, whoever put it there.
TEST_F(EmbeddedServerTest, ProgramInTheWorkingFolderIsNeverRun) {
    const std::string fake = fake_nats_server_program();
    ASSERT_FALSE(fake.empty());
    const fs::path working = temp.path() / "working";
    fs::create_directories(working / "bin");
    fs::create_symlink(fake, working / "bin" / "nats-server");
    options.resource_folder.reset();
    const fs::path previous = fs::current_path();
    fs::current_path(working);
    auto prepared = prepare_embedded_nats(base, options);
    fs::current_path(previous);
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    EXPECT_EQ(prepared->server->state(), NatsServerStateKind::NotStarted);
}

TEST(NormalizeProcessPath, QuotesSlashesAndCase) {
    EXPECT_EQ(normalize_process_path(R"("C:\Users\Me\NATS\nats.conf")"),
              "c:/users/me/nats/nats.conf");
    EXPECT_EQ(normalize_process_path("/home/me/nats.conf"), "/home/me/nats.conf");
}

TEST_F(EmbeddedServerTest, MissingProgramIsSuccessWithoutServer) {
    auto prepared = prepare_embedded_nats(base, options);
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    EXPECT_EQ(prepared->server->state(), NatsServerStateKind::NotStarted);
    EXPECT_EQ(shutdown_embedded_nats_server(*prepared->server),
              NatsServerStopResult(NatsServerNotRunning{}));

    // The client refuses at once, with no traffic to the port.
    auto gate = prepared->client_settings.gate();
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error(), "embedded NATS server not started");
    async::Runtime runtime;
    auto manager = nats_client::NatsConnectionManager::new_disconnected(
        prepared->client_settings, nats_client::NatsConnectRetry{1, 10ms});
    auto client = runtime.block_on(manager->client());
    ASSERT_TRUE(client);
    ASSERT_FALSE(*client);
    EXPECT_EQ(field(client->error(), "detail")->value, "embedded NATS server not started");
}

TEST_F(EmbeddedServerTest, FolderAtCandidatePathCountsAsFoundAndFailsToStart) {
    fs::create_directories(*options.resource_folder / "bin" / "nats-server");
    auto prepared = prepare_embedded_nats(base, options);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().error_code, "NT0002");
    EXPECT_EQ(prepared.error().error_key, std::optional<std::string>("NT0002.startupFailed"));
}

TEST_F(EmbeddedServerTest, StartsConnectsWithSecretAndStopsOnce) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    install(program);
    auto prepared = prepare_embedded_nats(base, options);
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    auto& server = *prepared->server;
    ASSERT_EQ(server.state(), NatsServerStateKind::Running);
    const auto pid = *server.pid();
    ASSERT_TRUE(server.registry().lookup(kEmbeddedNatsResource));
    EXPECT_TRUE(prepared->client_settings.gate());

    // The user name with the secret opens the server; nothing else does, nor does what the
    // configuration file holds: only the secret's hash is written down.
    auto client = nats_client::NatsClient::connect(prepared->client_settings);
    ASSERT_TRUE(client) << client.error().text;
    const std::string config = read_file(server.config_path());
    const auto begin = config.find("password: \"") + 11;
    const std::string hash = config.substr(begin, config.find('"', begin) - begin);
    ASSERT_EQ(hash.rfind("$2b$", 0), 0u) << config;
    EXPECT_EQ(config.find(prepared->secret.expose()), std::string::npos) << "the secret is written";
    const std::string user(nats_client::kLocalNatsUser);
    const std::string& secret = prepared->secret.expose();
    struct Refused {
        const char* name;
        std::string user;
        std::string password;
    };
    for (const auto& c : std::vector<Refused>{{"no credentials", "", ""},
                                              {"the user name alone", user, ""},
                                              {"a wrong secret", user, std::string(64, '0')},
                                              {"the hash from the file", user, hash},
                                              {"the secret without the user name", "", secret},
                                              {"the secret with another user name", "x", secret}}) {
        auto settings = prepared->client_settings;
        settings.user = c.user;
        settings.password = c.password;
        auto refused = nats_client::NatsClient::connect(settings);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_NE(refused.error().text.find("Authorization"), std::string::npos)
            << c.name << ": " << refused.error().text;
    }

    // Two stops at once: the child is ended once, both see the same outcome.
    NatsServerStopResult a, b;
    std::thread t1([&] { a = shutdown_embedded_nats_server(server); });
    std::thread t2([&] { b = shutdown_embedded_nats_server(server); });
    t1.join();
    t2.join();
    ASSERT_TRUE(std::holds_alternative<ChildTerminationOutcome>(a));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::get<ChildTerminationOutcome>(a).ended());
    EXPECT_EQ(server.state(), NatsServerStateKind::Stopped);
    EXPECT_FALSE(server.registry().lookup(kEmbeddedNatsResource)) << "the entry is released";
    EXPECT_FALSE(process_exists(pid));
    EXPECT_EQ(shutdown_embedded_nats_server(server), a)
        << "a later stop returns the recorded result";

    // The gate now refuses, so the client will not reconnect to a later server.
    auto gate = prepared->client_settings.gate();
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error(), "embedded NATS server has exited");
    EXPECT_FALSE(client->is_connected());

    // A start on a stopped handle runs, then is refused at its last step; its child is released.
    auto again = start_embedded_nats_server(server, prepared->server_name);
    ASSERT_FALSE(again);
    EXPECT_EQ(field(again.error(), "detail")->value, "embedded NATS already has a process owner");
    EXPECT_FALSE(testing::wait_for_port(options.endpoints.client_port, 200ms))
        << "the new child was released";
}

// The monitoring port answers every local user without asking who it is, so nothing it shows may
// let one in: with the program's client connected and subscribed, no page holds the secret (nor
// its hash), and the connection is shown under the plain user name.
TEST_F(EmbeddedServerTest, MonitoringPagesNeverShowTheSecret) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    install(program);
    auto prepared = prepare_embedded_nats(base, options);
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    ASSERT_EQ(prepared->server->state(), NatsServerStateKind::Running);
    const std::string& secret = prepared->secret.expose();
    const std::string config = read_file(prepared->server->config_path());
    const auto begin = config.find("password: \"") + 11;
    const std::string hash = config.substr(begin, config.find('"', begin) - begin);
    ASSERT_EQ(hash.rfind("$2b$", 0), 0u) << config;

    auto client = nats_client::NatsClient::connect(prepared->client_settings);
    ASSERT_TRUE(client) << client.error().text;
    auto subscription = client->subscribe("monitoring.check.one");
    ASSERT_TRUE(subscription) << subscription.error().text;
    ASSERT_TRUE(client->flush(5s));
    // A second connection as a worker makes it, through the plain C client.
    ASSERT_TRUE(testing::publish_raw(prepared->client_url, secret, "monitoring.check.one", "x"));

    const std::string user(nats_client::kLocalNatsUser);
    for (const char* path :
         {"/varz", "/connz?auth=1&subs=1", "/connz?auth=1&subs=detail", "/connz?auth=1&state=any",
          "/routez?subs=1", "/gatewayz", "/leafz?subs=1", "/subsz?subs=1", "/accountz",
          "/accountz?acc=%24G", "/accstatz?unused=1", "/jsz?accounts=true", "/healthz"}) {
        auto answer = testing::http_get(options.endpoints.monitoring_port, path);
        ASSERT_TRUE(answer) << path;
        EXPECT_NE(answer->substr(0, answer->find('\r')).find(" 200 "), std::string::npos)
            << path << ": " << *answer;
        EXPECT_EQ(answer->find(secret), std::string::npos) << path << " shows the secret";
        EXPECT_EQ(answer->find(hash), std::string::npos) << path << " shows the secret's hash";
    }
    // The connection is listed, under the user name alone.
    auto connections = testing::http_get(options.endpoints.monitoring_port, "/connz?auth=1&subs=1");
    ASSERT_TRUE(connections);
    EXPECT_NE(connections->find("\"authorized_user\": \"" + user + "\""), std::string::npos)
        << *connections;
    EXPECT_NE(connections->find("\"monitoring.check.one\""), std::string::npos) << *connections;
}

TEST_F(EmbeddedServerTest, AFolderWithAQuoteInItsPathStillHoldsTheStore) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    install(program);
    base = temp.path() / "o\"neil" / "nats";
    auto prepared = prepare_embedded_nats(base, options);
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    EXPECT_EQ(prepared->server->state(), NatsServerStateKind::Running);
    // The server reads the store folder back as written.
    EXPECT_TRUE(fs::is_directory(base / "store" / "jetstream"));
}

TEST_F(EmbeddedServerTest, StartFailuresOfTheChild) {
    const std::string fake = fake_nats_server_program();
    ASSERT_FALSE(fake.empty());
    install(fake);
    struct Case {
        const char* mode;
        const char* code;
        const char* key;
        std::string detail_or_port;
    };
    const std::string port = std::to_string(options.endpoints.client_port);
    const std::vector<Case> cases = {
        {"exit 3", "NT0002", "NT0002.startupFailed", "nats-server exited early with exit code: 3"},
        {"never-ready", "NT0003", "NT0003.startupTimeout", port},
        {"wrong-name someone-else", "NT0003", "NT0003.startupTimeout", port},
    };
    options.readiness_attempts = 10;
    for (const auto& c : cases) {
        fake_mode(c.mode);
        EmbeddedNatsServer server(base / "nats.conf", options);
        auto written = write_nats_config(base, options.endpoints);
        ASSERT_TRUE(written);
        EmbeddedNatsServer handle(written->config_path, options);
        auto started = start_embedded_nats_server(handle, written->server_name);
        ASSERT_FALSE(started) << c.mode;
        EXPECT_EQ(started.error().error_code, c.code) << c.mode;
        EXPECT_EQ(started.error().error_key, std::optional<std::string>(c.key)) << c.mode;
        const auto* f = field(started.error(), c.code == std::string("NT0002") ? "detail" : "port");
        ASSERT_NE(f, nullptr) << c.mode;
        EXPECT_EQ(f->value, c.detail_or_port) << c.mode;
        EXPECT_EQ(handle.state(), NatsServerStateKind::NotStarted);
        // The failed child was ended: the ports are free again.
        EXPECT_FALSE(testing::wait_for_port(options.endpoints.client_port, 200ms)) << c.mode;
    }
}

// A server left by an earlier run whose owner is gone is ended; one whose owner (this program)
// lives is left alone and the start fails.
TEST_F(EmbeddedServerTest, StaleServerOfDeadOwnerIsEndedLiveOwnerIsNot) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    install(program);
    auto written = write_nats_config(base, options.endpoints);
    ASSERT_TRUE(written);
    const std::string link = (*options.resource_folder / "bin" / "nats-server").string();

    {
        // Live owner: our own child with the same configuration.
        platform::process::ProcessSpec spec;
        spec.program = link;
        spec.args = {"-c", written->config_path.string()};
        spec.standard_output = platform::process::Stdio::null();
        spec.standard_error = platform::process::Stdio::null();
        auto child = platform::process::spawn(spec);
        ASSERT_TRUE(child);
        ASSERT_TRUE(testing::wait_for_port(options.endpoints.client_port, 10s));
        EmbeddedNatsServer handle(written->config_path, options);
        auto started = start_embedded_nats_server(handle, written->server_name);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().error_key, std::optional<std::string>("NT0002.portUnavailable"))
            << started.error().error_msg;
        EXPECT_TRUE(process_exists(child->pid())) << "a live owner's server is never terminated";
    }

    // Dead owner: a shell starts the server in the background and exits, so the server is
    // re-parented away from this program.
    platform::process::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "\"$0\" -c \"$1\" >/dev/null 2>&1 & echo $!", link,
                 written->config_path.string()};
    spec.standard_output = platform::process::Stdio::pipe();
    auto shell = platform::process::spawn(spec);
    ASSERT_TRUE(shell);
    auto out = shell->take_stdout();
    char buffer[32] = {};
    ASSERT_GT(::read(out.get(), buffer, sizeof buffer - 1), 0);
    const auto stale_pid = static_cast<std::uint32_t>(std::stoul(buffer));
    ASSERT_TRUE(shell->wait_for(10s));
    ASSERT_TRUE(testing::wait_for_port(options.endpoints.client_port, 10s));

    EmbeddedNatsServer handle(written->config_path, options);
    auto started = start_embedded_nats_server(handle, written->server_name);
    ASSERT_TRUE(started) << started.error().error_msg;
    EXPECT_FALSE(process_exists(stale_pid));
    EXPECT_EQ(handle.state(), NatsServerStateKind::Running);
    EXPECT_NE(*handle.pid(), stale_pid);
}

// A second start with the configuration of a server that a live copy of this program runs (this
// test process) refuses before it writes anything: the running server's "nats.conf" (its port,
// name and password hash) stays byte for byte, and the error says why in its message.
TEST_F(EmbeddedServerTest, ASecondStartWhileTheFirstRunsWritesNothingAndSaysAnotherCopyRuns) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    install(program);
    auto first = prepare_embedded_nats(base, options);
    ASSERT_TRUE(first) << first.error().error_msg;
    const std::string written = read_file(base / "nats.conf");
    ASSERT_FALSE(written.empty());

    auto second = prepare_embedded_nats(base, options);
    ASSERT_FALSE(second);
    EXPECT_EQ(read_file(base / "nats.conf"), written) << "the running server's file was rewritten";
    EXPECT_EQ(second.error().error_key, std::optional<std::string>("NT0002.portUnavailable"));
    ASSERT_NE(field(second.error(), "port"), nullptr);
    EXPECT_EQ(field(second.error(), "port")->value, std::to_string(options.endpoints.client_port));
    EXPECT_EQ(second.error().error_msg,
              "Failed to start embedded NATS server: Ozmira Halvo is already running for this "
              "user (process " +
                  std::to_string(::getpid()) +
                  "); use its windows, or close it before starting it again");
    EXPECT_EQ(first->server->state(), NatsServerStateKind::Running);
}

TEST_F(EmbeddedServerTest, OtherServerOnThePortFailsFinalCheck) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    install(program);
    auto other = testing::NatsTestServer::start();
    ASSERT_TRUE(other);
    options.endpoints.client_port = (*other)->endpoints().client_port;
    auto prepared = prepare_embedded_nats(base, options);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().error_key, std::optional<std::string>("NT0002.portUnavailable"));
    EXPECT_EQ(field(prepared.error(), "port")->value,
              std::to_string(options.endpoints.client_port));
    EXPECT_EQ(prepared.error().error_msg, "Failed to start embedded NATS server: port " +
                                              std::to_string(options.endpoints.client_port) +
                                              " is already in use");
}

// A server that dies on its own is reported as exited at once, not as Running with a dead pid;
// a later stop still releases its ownership.
TEST_F(EmbeddedServerTest, KilledServerIsReportedExited) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    install(program);
    auto prepared = prepare_embedded_nats(base, options);
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    auto& server = *prepared->server;
    const auto pid = server.pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);

    const auto until = std::chrono::steady_clock::now() + 30s;
    while (server.state() == NatsServerStateKind::Running &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.state(), NatsServerStateKind::Exited);
    EXPECT_EQ(server.pid(), std::nullopt);
    auto gate = prepared->client_settings.gate();
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error(), "embedded NATS server has exited");

    auto stopped = shutdown_embedded_nats_server(server);
    ASSERT_TRUE(std::holds_alternative<ChildTerminationOutcome>(stopped));
    EXPECT_TRUE(std::holds_alternative<ChildTerminationOutcome::AlreadyExited>(
        std::get<ChildTerminationOutcome>(stopped).value));
    EXPECT_EQ(server.state(), NatsServerStateKind::Stopped);
    EXPECT_FALSE(server.registry().lookup(kEmbeddedNatsResource));
}

// The exit watch: a server killed outright is reaped at once (no zombie), reported once with its
// exit, and can be started again with the same file, so a client that holds the run's secret and
// reconnects by itself (as every worker does) is back on it; without its program it cannot. A
// stop's own ending of the server is never reported.
TEST_F(EmbeddedServerTest, AKilledServerIsReapedReportedAndStartedAgainWithTheSameSecret) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    struct Case {
        const char* what;
        bool program_kept;
    };
    for (const Case c : {Case{"program in place", true}, Case{"program removed", false}}) {
        SCOPED_TRACE(c.what);
        TempFolder run;
        options.resource_folder = run.path() / "resources";
        base = run.path() / "nats";
        install(program);
        auto prepared = prepare_embedded_nats(base, options);
        ASSERT_TRUE(prepared) << prepared.error().error_msg;
        auto& server = *prepared->server;

        std::mutex mutex;
        std::condition_variable reported;
        std::vector<NatsServerExit> exits;
        server.watch_exits([&](const NatsServerExit& exit) {
            std::lock_guard lock(mutex);
            exits.push_back(exit);
            reported.notify_all();
        });
        auto worker_settings = prepared->client_settings;
        worker_settings.gate = {};
        worker_settings.reconnect_wait = 100ms;
        auto worker = ozmira_shared::nats::nats_client::NatsClient::connect(worker_settings);
        ASSERT_TRUE(worker) << worker.error().text;

        auto refused = restart_embedded_nats_server(server);
        ASSERT_FALSE(refused) << "a running server is not restarted";
        EXPECT_EQ(field(refused.error(), "detail")->value, "embedded NATS server has not exited");

        const auto pid = *server.pid();
        if (!c.program_kept) fs::remove(*options.resource_folder / "bin" / "nats-server");
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(reported.wait_for(lock, 30s, [&] { return !exits.empty(); }));
            EXPECT_EQ(exits.front().pid, pid);
            EXPECT_EQ(exits.front().status, "exit code: 137, killed by signal 9 (SIGKILL)");
        }
        EXPECT_FALSE(platform::process_list::read_process(pid)) << "the ended server is a zombie";
        EXPECT_EQ(server.state(), NatsServerStateKind::Exited);
        EXPECT_FALSE(prepared->client_settings.gate());

        auto restarted = restart_embedded_nats_server(server);
        if (!c.program_kept) {
            ASSERT_FALSE(restarted);
            EXPECT_EQ(field(restarted.error(), "detail")->value, "nats-server program not found");
            EXPECT_EQ(server.state(), NatsServerStateKind::NotStarted);
            continue;
        }
        ASSERT_TRUE(restarted) << restarted.error().error_msg;
        EXPECT_EQ(server.state(), NatsServerStateKind::Running);
        EXPECT_NE(server.pid(), std::optional<std::uint32_t>(pid));
        EXPECT_TRUE(prepared->client_settings.gate());
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!worker->is_connected() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(worker->flush(5s)) << "the worker's client is not back on the server";
        EXPECT_TRUE(
            ozmira_shared::nats::nats_client::NatsClient::connect(prepared->client_settings))
            << "the program's settings no longer open the server";

        auto stopped = shutdown_embedded_nats_server(server);
        ASSERT_TRUE(std::holds_alternative<ChildTerminationOutcome>(stopped));
        EXPECT_TRUE(std::get<ChildTerminationOutcome>(stopped).ended());
        EXPECT_FALSE(restart_embedded_nats_server(server)) << "a stopped server is not restarted";
        std::lock_guard lock(mutex);
        EXPECT_EQ(exits.size(), 1u) << "the stop was reported as an end";
    }
}

// A registry that no longer accepts the lease: stop reports the refusal and leaves the server
// running; destroying the handle still ends the server through its job.
TEST_F(EmbeddedServerTest, RefusedReleaseLeavesServerUntilDestruction) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    install(program);
    auto prepared = prepare_embedded_nats(base, options);
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    auto& server = *prepared->server;
    const auto pid = *server.pid();
    auto entry = server.registry().lookup(kEmbeddedNatsResource);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(server.registry().begin_release(entry->lease));
    ASSERT_TRUE(server.registry().finish_release(entry->lease));

    auto result = shutdown_embedded_nats_server(server);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "StaleIdentity");
    EXPECT_EQ(server.state(), NatsServerStateKind::Running);
    EXPECT_TRUE(process_exists(pid));

    prepared->server.reset();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (process_exists(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_exists(pid));
}

// The server dies with the program that started it, even when that program is killed outright.
TEST_F(EmbeddedServerTest, ServerDiesWhenItsParentIsKilled) {
    const std::string program = testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    install(program);
    platform::process::ProcessSpec spec;
    spec.program = nats_server_parent_program();
    spec.args = {base.string(), options.resource_folder->string(),
                 std::to_string(options.endpoints.client_port),
                 std::to_string(options.endpoints.monitoring_port)};
    spec.standard_output = platform::process::Stdio::pipe();
    auto parent = platform::process::spawn(spec);
    ASSERT_TRUE(parent);
    auto out = parent->take_stdout();
    std::string line;
    char c = 0;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_NE(line, "failed");
    ASSERT_FALSE(line.empty());
    const auto server_pid = static_cast<std::uint32_t>(std::stoul(line));
    ASSERT_TRUE(process_exists(server_pid));

    ASSERT_EQ(::kill(static_cast<pid_t>(parent->pid()), SIGKILL), 0);
    ASSERT_TRUE(parent->wait_for(10s));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (process_exists(server_pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_exists(server_pid)) << "the server outlived its parent";
}

}  // namespace
}  // namespace ozmira_halvo::infra::nats_server
