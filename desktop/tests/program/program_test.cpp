// The real program, started headless with its own folders and ports: its local server runs and
// admits only clients with the run's secret, its monitoring pages never show that secret, it leaves
// through its exit sequence on SIGTERM, and nothing it started outlives it, also when it is killed
// outright.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>

#include <fstream>
#include <iterator>

#include "ozmira_shared/platform/process_list.hpp"
#include "program_runner.hpp"

namespace fs = std::filesystem;
namespace plist = ozmira_shared::platform::process_list;
using namespace ozmira_desktop_test;

namespace {

// A client that knows the address, and perhaps the user name and a password, but not the run's
// secret.
std::string connect_without_secret(std::uint16_t port, const char* user = nullptr,
                                   const char* password = nullptr) {
    natsConnection* connection = nullptr;
    natsOptions* options = nullptr;
    natsOptions_Create(&options);
    const std::string url = "nats://127.0.0.1:" + std::to_string(port);
    natsOptions_SetURL(options, url.c_str());
    if (user != nullptr || password != nullptr) natsOptions_SetUserInfo(options, user, password);
    natsOptions_SetTimeout(options, 5000);
    natsOptions_SetMaxReconnect(options, 0);
    const natsStatus status = natsConnection_Connect(&connection, options);
    std::string outcome = status == NATS_OK ? "connected"
                                            : std::string(natsStatus_GetText(status)) + ": " +
                                                  nats_GetLastError(nullptr);
    if (connection) natsConnection_Destroy(connection);
    natsOptions_Destroy(options);
    return outcome;
}

std::string read_program_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The server name a /varz answer gives.
std::string varz_server_name(const std::string& varz) {
    const std::string key = "\"server_name\": \"";
    const auto at = varz.find(key);
    if (at == std::string::npos) return {};
    const auto end = varz.find('"', at + key.size());
    return end == std::string::npos ? std::string{}
                                    : varz.substr(at + key.size(), end - at - key.size());
}

}  // namespace

TEST(Program, RunsItsServerForClientsWithTheSecretOnlyAndLeavesNothingBehindOnItsExitPath) {
    ProgramRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();

    // The monitoring port answers with this run's server.
    auto varz = http_get(run.monitor_port, "/varz");
    ASSERT_TRUE(varz);
    EXPECT_NE(
        varz->find("\"server_name\": \"ozmira-halvo-" + std::to_string(run.process->pid()) + "-"),
        std::string::npos)
        << *varz;
    const auto server = run.server_pid();
    ASSERT_TRUE(server);
    EXPECT_TRUE(fs::exists(run.data_folder() / "nats.conf"));

    // The file holds the user name and the secret's hash, which opens nothing.
    std::ifstream in(run.data_folder() / "nats.conf");
    const std::string config((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const auto begin = config.find("password: \"") + 11;
    const std::string hash = config.substr(begin, config.find('"', begin) - begin);
    ASSERT_EQ(hash.rfind("$2b$", 0), 0u) << config;
    const std::string user = "ozmira-halvo";
    for (const auto& [name, refused] :
         {std::pair{"no credentials", connect_without_secret(run.client_port)},
          std::pair{"the user name alone", connect_without_secret(run.client_port, user.c_str())},
          std::pair{"the hash",
                    connect_without_secret(run.client_port, user.c_str(), hash.c_str())}}) {
        EXPECT_NE(refused, "connected") << name;
        EXPECT_NE(refused.find("uthoriz"), std::string::npos) << name << ": " << refused;
    }

    // The monitoring port answers every local user. The program's own connection is listed there
    // under the user name; a credential shown in its place would be the secret.
    auto connections = http_get(run.monitor_port, "/connz?auth=1&subs=1");
    ASSERT_TRUE(connections);
    std::size_t shown = 0;
    const std::string key = "\"authorized_user\": \"";
    for (auto at = connections->find(key); at != std::string::npos;
         at = connections->find(key, at + 1)) {
        const auto value = at + key.size();
        EXPECT_EQ(connections->substr(value, connections->find('"', value) - value), user)
            << *connections;
        ++shown;
    }
    EXPECT_GE(shown, 1u) << "the program's own connection is listed: " << *connections;
    for (const char* path : {"/varz", "/connz?auth=1&subs=detail", "/routez?subs=1",
                             "/subsz?subs=1", "/accountz", "/jsz?accounts=true"}) {
        auto answer = http_get(run.monitor_port, path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->find(hash), std::string::npos) << path << " shows the secret's hash";
    }

    // SIGTERM is the shell's exit request: the exit sequence runs to its end.
    run.process->signal(SIGTERM);
    auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string();
    const std::string out = run.process->out();
    for (const char* step :
         {"[AppExit] Exit requested. Stopping all broker workers...",
          "[AppExit] All broker workers stopped.", "[AppExit] Draining order audit persistence...",
          "[AppExit] Stopping embedded NATS server...", "[AppExit] Greeks work queue stopped."}) {
        EXPECT_NE(out.find(step), std::string::npos) << step;
    }
    EXPECT_EQ(out.find("did not stop cleanly"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return process_gone(*server); }, 10s));
    EXPECT_FALSE(http_get(run.monitor_port, "/varz"));
}

TEST(Program, ItsServerDiesWithItWhenItIsKilledOutright) {
    ProgramRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto server = run.server_pid();
    ASSERT_TRUE(server);
    run.process->signal(SIGKILL);
    auto status = run.process->wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(eventually([&] { return process_gone(*server); }, 20s));
    EXPECT_TRUE(eventually([&] { return !http_get(run.monitor_port, "/varz"); }, 20s));
}

// A second start on the profile of a running copy ends at once with code 1, says in the terminal
// that the program already runs, and leaves the running copy and its "nats.conf" as they were.
TEST(Program, ASecondStartOnTheSameProfileSaysAnotherCopyRunsAndChangesNothing) {
    ProgramRun first;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.wait_ready()) << first.process->out() << first.process->err();
    const fs::path conf = first.data_folder() / "nats.conf";
    const std::string written = read_program_file_text(conf);
    ASSERT_FALSE(written.empty());

    ProgramRun second;
    ASSERT_TRUE(second.start(first.profile_environment()));
    auto status = second.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1) << status->to_string();
    const std::string err = second.process->err();
    EXPECT_NE(err.find("Ozmira Halvo cannot start: [NT0002] Failed to start embedded NATS server: "
                       "Ozmira Halvo is already running for this user (process " +
                       std::to_string(first.process->pid()) + ")"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("{detail}"), std::string::npos) << err;
    EXPECT_EQ(read_program_file_text(conf), written)
        << "the running copy's nats.conf was rewritten";

    auto varz = http_get(first.monitor_port, "/varz");
    ASSERT_TRUE(varz);
    EXPECT_NE(varz->find("ozmira-halvo-" + std::to_string(first.process->pid()) + "-"),
              std::string::npos);
    first.process->signal(SIGTERM);
    auto ended = first.process->wait_exit(60s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success()) << ended->to_string();
}

// The program's own server killed outright is noticed at once: reaped (no zombie), its end
// logged, and started again under the same name and with the same secret (a client without it is
// still refused); the new server is the program's child, which its exit path stops.
TEST(Program, ItsServerKilledOutrightIsNoticedAndStartedAgain) {
    ProgramRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto server = run.server_pid();
    ASSERT_TRUE(server);
    auto varz = http_get(run.monitor_port, "/varz");
    ASSERT_TRUE(varz);
    const auto name = varz_server_name(*varz);
    ASSERT_FALSE(name.empty()) << *varz;

    ASSERT_EQ(::kill(static_cast<pid_t>(*server), SIGKILL), 0);
    EXPECT_TRUE(run.process->wait_for_out(
        "[NATS] Embedded nats-server (pid " + std::to_string(*server) +
            ") exited unexpectedly with exit code: 137, killed by signal 9 (SIGKILL)",
        30s))
        << run.process->out();
    EXPECT_TRUE(run.process->wait_for_out(
        "[NATS] Embedded nats-server restarted with this run's secret", 30s))
        << run.process->out();
    std::optional<std::uint32_t> again;
    ASSERT_TRUE(eventually([&] {
        again = run.server_pid();
        return again && *again != *server;
    }));
    EXPECT_FALSE(plist::read_process(*server)) << "the killed server was left a zombie";
    auto restarted = http_get(run.monitor_port, "/varz");
    ASSERT_TRUE(restarted);
    EXPECT_EQ(varz_server_name(*restarted), name);
    EXPECT_NE(connect_without_secret(run.client_port), "connected");

    run.process->signal(SIGTERM);
    auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string();
    EXPECT_TRUE(eventually([&] { return process_gone(*again); }, 10s));
}

TEST(Program, AFailedStartUpSaysSoOnceAndOpensNoWindow) {
    ProgramRun run;
    // A data folder that cannot be created: a file stands where its parent should be.
    const fs::path blocker = run.home.path() / "blocker";
    std::ofstream(blocker) << "not a folder";
    ASSERT_TRUE(run.start({{"XDG_DATA_HOME", (blocker / "data").string()}}));
    auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1) << status->to_string();
    const std::string err = run.process->err();
    EXPECT_EQ(count_of(err, "❌ setup_services failed: "), 1u) << err;
    EXPECT_NE(err.find("❌ setup_services failed: ApiError { error_code: \"NT0001\""),
              std::string::npos)
        << err;
    EXPECT_EQ(run.process->out().find("[shell] headless window"), std::string::npos);
    EXPECT_EQ(run.process->out().find("Building initial windows"), std::string::npos);
}
