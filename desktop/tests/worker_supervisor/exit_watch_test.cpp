// The exit watch on real worker processes: a worker that ends by itself is reaped at once, stays
// registered as ended, and is reported once to the exit handler with its route and its exit; an
// end the supervisor caused, or a stop the shared disconnect asked for, is reported to nobody.
#include <signal.h>

#include "ozmira_shared/utils/logging.hpp"
#include "services/broker_services/broker_worker_disconnect_service.hpp"
#include "support.hpp"

namespace ozmira_halvo::infra::adapters {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::FakeWorkerScript;
using test_support::process_gone;
using test_support::unique_id;
using test_support::WorkerFixture;

// What the exit handler heard, from the watch thread.
struct HeardExits {
    void record(const WorkerExit& exit) {
        std::lock_guard lock(mutex);
        exits.push_back(exit);
    }
    std::vector<WorkerExit> snapshot() {
        std::lock_guard lock(mutex);
        return exits;
    }
    std::mutex mutex;
    std::vector<WorkerExit> exits;
};

struct ExitWatchFixture : WorkerFixture {
    ExitWatchFixture() {
        if (!ready()) return;
        watched = supervisor();
        watched->set_exit_handler([this](const WorkerExit& exit) { heard.record(exit); });
        test.app.manage(watched);
        test.manage_nats(*server);
    }

    // Starts the connection's worker and waits until it answers (or, scripted to die at once,
    // until it has started).
    std::uint32_t start(const std::string& id, const FakeWorkerScript& script = {}) {
        workers.script("cqg", id, script);
        EXPECT_TRUE(watched->spawn_worker(TessaroKind::cqg, id, nats));
        const auto pid = watched->worker_process_id("cqg-" + id).value_or(0);
        if (script.exit_at_start) return pid;
        auto client = test.block_on(
            test.app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>()->client());
        EXPECT_TRUE(client);
        EXPECT_TRUE(test.block_on([](auto c, std::string subject) -> boost::asio::awaitable<bool> {
            for (int i = 0; i < 1'500; ++i) {
                if (co_await c.request(subject, "{}", 500ms)) co_return true;
                co_await ozmira_shared::async::sleep_for(20ms);
            }
            co_return false;
        }(*client, "broker.cqg." + id + ".sys.ready.req")));
        return pid;
    }

    // No exit is being handled: an exit the watch has taken up is handed to the handler before
    // its key's claim is released.
    bool watch_settled(std::uint32_t pid) {
        return eventually(
            [&] { return process_gone(pid) && watched->claims().inspecting.empty(); });
    }

    test_support::TestApp test;
    std::shared_ptr<BrokerWorkerSupervisor> watched;
    HeardExits heard;
};

TEST(WorkerExitWatch, OnlyAWorkerThatEndsByItselfIsReported) {
    struct Case {
        const char* what;
        FakeWorkerScript script;
        std::function<void(ExitWatchFixture&, std::uint32_t pid, const std::string& id)> end;
        std::optional<std::string> reported;  // the exit's status, when it is reported
    };
    FakeWorkerScript dies_at_start;
    dies_at_start.exit_at_start = 3;
    const auto nothing = [](ExitWatchFixture&, std::uint32_t, const std::string&) {};
    const std::vector<Case> cases = {
        {"killed by a signal",
         {},
         [](ExitWatchFixture&, std::uint32_t pid, const std::string&) {
             ::kill(static_cast<pid_t>(pid), SIGKILL);
         },
         "exit code: 137, killed by signal 9 (SIGKILL)"},
        {"ended with a code of its own", dies_at_start, nothing, "exit code: 3"},
        {"retired",
         {},
         [](ExitWatchFixture& f, std::uint32_t, const std::string& id) {
             EXPECT_TRUE(f.watched->retire_worker("cqg-" + id, 1u));
         },
         std::nullopt},
        {"asked to stop by the shared disconnect",
         {},
         [](ExitWatchFixture& f, std::uint32_t, const std::string& id) {
             EXPECT_TRUE(f.test.block_on(
                 services::broker_services::disconnect_worker_with_ack(f.test.app, "cqg", id)));
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExitWatchFixture f;
        REQUIRE_NATS(f);
        const auto id = unique_id("c");
        const auto pid = f.start(id, c.script);
        ASSERT_NE(pid, 0u);
        c.end(f, pid, id);
        ASSERT_TRUE(f.watch_settled(pid)) << "the process was left unreaped";
        const auto heard = f.heard.snapshot();
        if (!c.reported) {
            EXPECT_TRUE(heard.empty());
            EXPECT_FALSE(f.watched->find_worker("cqg", id));
            continue;
        }
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].route, (AuthDisconnectRequest{"cqg", id, 1}));
        EXPECT_EQ(heard[0].exit.status, *c.reported);
        // Registered, ended, until its key is inspected or started again.
        EXPECT_EQ(f.watched->find_worker("cqg", id), heard[0].route);
        auto checked = f.watched->check_worker_alive("cqg-" + id);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().error_key, "BW0001.tessaroStartupFailed");
        EXPECT_EQ(checked.error().error_fields.back().value, *c.reported);
        EXPECT_FALSE(f.watched->find_worker("cqg", id));
        // The next start is a worker of its own, watched in turn.
        const auto next = f.start(id);
        EXPECT_EQ(f.watched->find_worker("cqg", id)->worker_generation, 2u);
        ::kill(static_cast<pid_t>(next), SIGKILL);
        ASSERT_TRUE(f.watch_settled(next));
        ASSERT_EQ(f.heard.snapshot().size(), 2u);
        EXPECT_EQ(f.heard.snapshot()[1].route.worker_generation, 2u);
    }
}

// A worker that died and was reaped is retired by the next start of its key like any worker that
// has exited, and the terminal shutdown stops the others without reporting them.
TEST(WorkerExitWatch, AStartReplacesAnEndedWorkerAndTheShutdownReportsNothing) {
    ExitWatchFixture f;
    REQUIRE_NATS(f);
    const auto id = unique_id("c");
    const auto other = unique_id("c");
    const auto pid = f.start(id);
    const auto other_pid = f.start(other);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(f.watch_settled(pid));
    ASSERT_EQ(f.heard.snapshot().size(), 1u);

    EXPECT_EQ(f.watched->spawn_worker(TessaroKind::cqg, id, f.nats).value(), SpawnOutcome::Started);
    EXPECT_EQ(f.watched->find_worker("cqg", id)->worker_generation, 3u);

    const auto report = f.watched->shutdown_all(true, 2s);
    EXPECT_TRUE(report.complete());
    EXPECT_EQ(report.stopped_workers, (std::vector<std::string>{"cqg-" + id, "cqg-" + other}));
    EXPECT_TRUE(process_gone(other_pid));
    EXPECT_EQ(f.heard.snapshot().size(), 1u);
}

// The line a death leaves in the log, from a child process of its own (logging is installed once
// per process): a warning with the worker, its process id and the signal that ended it.
TEST(WorkerExitWatchLogDeathTest, ADeathIsAWarningWithTheSignal) {
    if (ozmira_shared::testing::nats_server_program().empty())
        GTEST_SKIP() << "nats-server is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            ::setenv("NO_COLOR", "1", 1);
            ::unsetenv("RUST_LOG");
            int code = 1;
            {
                auto guard = ozmira_shared::utils::logging::init_logging("info");
                ExitWatchFixture f;
                const auto pid = f.start("died");
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                code = f.watch_settled(pid) && f.heard.snapshot().size() == 1 ? 0 : 1;
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0),
        "WARN \\[BrokerWorker\\] Worker 'cqg-died' \\(PID: [0-9]+\\) exited unexpectedly with "
        "status exit code: 137, killed by signal 9 \\(SIGKILL\\); its connection is handled as "
        "lost\\. worker_key=cqg-died worker_generation=1");
}

}  // namespace
}  // namespace ozmira_halvo::infra::adapters
