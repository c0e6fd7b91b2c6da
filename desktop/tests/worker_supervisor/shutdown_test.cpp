// Stopping every worker: the terminal shutdown of the exit (once, recorded, refusing every later
// start), the non-terminal one that leaves the supervisor open, the supervisor's destruction and
// the blocking-task wrapper.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "support.hpp"

namespace ozmira_halvo::infra::adapters {
namespace {

using namespace std::chrono_literals;
using test_support::Gate;
using test_support::process_gone;
using test_support::unique_id;
using test_support::WorkerFixture;

// Needs no server, as no worker is started. The default report stands for nothing stopped, nothing
// unresolved and no coordinator error.
TEST(TerminalShutdown, WithoutWorkersCompletesAndStaysCompleted) {
    auto supervisor = std::make_shared<BrokerWorkerSupervisor>(BrokerWorkerSupervisorOptions{});
    EXPECT_EQ(supervisor->shutdown_all(true, 2s), WorkerShutdownReport{});
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::completed);
    EXPECT_EQ(supervisor->shutdown_all(true, 2s), WorkerShutdownReport{});
}

TEST(TerminalShutdown, StopsEveryWorkerAndRefusesLaterStarts) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto a = unique_id("a"), b = unique_id("b");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, b, f.nats));
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::ctp, a, f.nats));
    // The process ids have to be read while the workers are still registered, because the check
    // that they are gone comes after the shutdown. The key is the kind, a hyphen and the
    // connection id.
    const auto pid_a = *supervisor->worker_process_id("ctp-" + a);
    const auto pid_b = *supervisor->worker_process_id("cqg-" + b);

    const auto report = supervisor->shutdown_all(true, 2s);
    // The expected list has cqg before ctp, which is both the order of the starts and the
    // alphabetical order of the keys.
    EXPECT_EQ(report.stopped_workers, (std::vector<std::string>{"cqg-" + b, "ctp-" + a}));
    EXPECT_TRUE(report.complete());
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::completed);
    EXPECT_EQ(supervisor->terminal_shutdown_outcome(), report);
    EXPECT_TRUE(process_gone(pid_a) && process_gone(pid_b));

    // A start after the terminal shutdown is turned away with an outcome, not an error, so value()
    // is valid here. A caller that checks just for an error would miss that nothing was started.
    EXPECT_EQ(supervisor->spawn_worker(TessaroKind::cqg, b, f.nats).value(),
              SpawnOutcome::ShuttingDown);
    // After a completed shutdown a repeated call gives an empty report, not the first one again.
    // After an incomplete one it gives the recorded report, as the next test shows.
    EXPECT_EQ(supervisor->shutdown_all(true, 2s), WorkerShutdownReport{})
        << "nothing is stopped twice";
}

TEST(TerminalShutdown, AWorkerThatSurvivesIsReportedAndTheOutcomeKept) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    // The operations are handed over before any worker exists, so the predicate reads the process
    // id through this variable. Until it is set below it holds 0, which matches no worker.
    std::atomic<std::uint32_t> stuck_pid{0};
    auto supervisor = f.supervisor(test_support::stop_times_out_for(
        [&](std::uint32_t pid) { return pid == stuck_pid.load(); }));
    const auto stuck = unique_id("s"), fine = unique_id("t");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, stuck, f.nats));
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, fine, f.nats));
    // Has to be set before the shutdown, or the stop of this worker would not be made to time out.
    stuck_pid = *supervisor->worker_process_id("cqg-" + stuck);

    const auto report = supervisor->shutdown_all(true, 2s);
    EXPECT_EQ(report.stopped_workers, std::vector<std::string>{"cqg-" + fine});
    ASSERT_EQ(report.unresolved_workers.size(), 1u);
    EXPECT_EQ(report.unresolved_workers[0].worker_key, "cqg-" + stuck);
    // The empty optional is what the description at the end of this test prints as
    // "initial_inspection_error: None".
    EXPECT_EQ(report.unresolved_workers[0].outcome,
              WorkerTermination(WorkerTermination::TimedOut{std::nullopt}));
    // A worker that could not be stopped is listed as unresolved and is not a coordinator error,
    // yet it is enough to make the phase incomplete. Code that judges a shutdown has to look at
    // both.
    EXPECT_FALSE(report.coordinator_error);
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::incomplete);
    EXPECT_EQ(supervisor->shutdown_all(true, 2s), report)
        << "a later call returns the recorded report";
    EXPECT_TRUE(process_gone(stuck_pid)) << "its job ended it when its entry was dropped";
    EXPECT_EQ(
        describe_unresolved_workers(report),
        std::vector<std::string>{"cqg-" + stuck + ": TimedOut { initial_inspection_error: None }"});
}

// The ordered stop first, for every worker together, and the kill only for one still running
// when its wait is over; one line for each says which way it ended (from a child process of its
// own, where the log is installed once): a worker that honours its termination signal ends with
// 0, one that hangs in its stop is killed after the wait.
TEST(TerminalShutdownLogDeathTest, AsksEveryWorkerToStopInOrderAndKillsOnlyWhatStillRuns) {
    // The fixture is built inside the child's block, so there is none here for REQUIRE_NATS to
    // test and the program is looked up directly.
    if (ozmira_shared::testing::nats_server_program().empty())
        GTEST_SKIP() << "nats-server is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed gtest assertions in the child would not be counted by the parent, so the block counts
    // its own failures and turns them into the exit code. The inner scope must close before _Exit,
    // which runs no destructors. The log guard is declared first there and so destroyed last,
    // after the supervisor and the fixture.
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            ::setenv("NO_COLOR", "1", 1);
            ::unsetenv("RUST_LOG");
            int failures = 0;
            const auto check = [&](bool holds, const char* what) {
                if (holds) return;
                // Goes to stderr, which gtest prints when the child's exit code or output is not
                // the expected one.
                std::fprintf(stderr, "check failed: %s\n", what);
                ++failures;
            };
            {
                auto guard = ozmira_shared::utils::logging::init_logging("info");
                WorkerFixture f;
                test_support::FakeWorkerScript hangs;
                hangs.ignore_stop_request = true;
                f.workers.script("cqg", "stuck", hangs);
                auto supervisor = f.supervisor();
                for (const char* id : {"orderly", "stuck"}) {
                    // A successful spawn says that the process exists, not that its program has
                    // got as far as recording its start. Without the wait that follows, a stop
                    // could arrive first and the event lists below would not begin with "start".
                    check(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats).has_value(),
                          "started");
                    // Its stop request is held for it from here on.
                    check(f.workers.wait_for("cqg", id,
                                             [](const auto& lines) { return !lines.empty(); }),
                          "its start recorded");
                }
                const auto started = std::chrono::steady_clock::now();
                const auto report = supervisor->shutdown_all(true, 2s);
                const auto took = std::chrono::steady_clock::now() - started;
                check(report.complete() && report.stopped_workers ==
                                               std::vector<std::string>{"cqg-orderly", "cqg-stuck"},
                      "both stopped");
                check(took >= 2s, "the hanging worker was given its wait before the kill");
                const auto events = [&](const char* id) {
                    // Collects the event names in the order they were recorded. The killed worker
                    // has no "exit", since SIGKILL cannot be handled by the process. Its status in
                    // the log is 137, which is 128 + 9.
                    std::vector<std::string> seen;
                    for (const auto& line : f.workers.records("cqg", id))
                        seen.push_back(line.event);
                    return seen;
                };
                check(
                    events("orderly") == std::vector<std::string>{"start", "stop_request", "exit"},
                    "the orderly worker ended on its stop request");
                check(events("stuck") == std::vector<std::string>{"start", "stop_request"},
                      "the hanging worker was asked, then killed");
            }
            std::_Exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "INFO \\[BrokerWorker\\] Worker 'cqg-orderly' ended on its stop request\\..*"
        "WARN \\[BrokerWorker\\] Worker 'cqg-stuck' did not end within 2000 ms of its stop "
        "request; it is killed\\..*"
        "Worker 'cqg-orderly' was already stopped with status exit code: 0\\..*"
        "Worker 'cqg-stuck' terminated with status exit code: 137, killed by signal 9 "
        "\\(SIGKILL\\)");
}

TEST(TerminalShutdown, ACallDuringAnotherReturnsAtOnce) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    // Holds a start inside its stale clean-up, so that its claim on the key stays in place for as
    // long as the test needs it. A VKM worker is used because its start runs that clean-up.
    Gate held;
    auto operations = WorkerProcessOperations::system();
    operations.clean_stale = [&](std::string_view, std::string_view,
                                 std::string_view) -> ozmira_shared::Result<void, std::string> {
        held.wait();
        return ozmira_shared::Ok;
    };
    auto supervisor = f.supervisor(std::move(operations));
    const auto id = unique_id("v");
    std::thread start([&] { (void)supervisor->spawn_worker(TessaroKind::vkm, id, f.nats); });
    // The start must have reached the gate before the shutdown begins. A shutdown that came first
    // would refuse the start, and there would be nothing to drain.
    ASSERT_TRUE(held.wait_for_waiter());
    // The 30 s are a ceiling for the drain, chosen well above what the test takes, so this call is
    // still running when the second one is made.
    std::thread first([&] { (void)supervisor->shutdown_all(true, 30s); });
    // Without this wait the second call could be the first to arrive and would then carry out the
    // shutdown itself.
    ASSERT_TRUE(test_support::eventually(
        [&] { return supervisor->terminal_shutdown_phase() == TerminalShutdownPhase::running; }));

    const auto second = supervisor->shutdown_all(true, 2s);
    // The second call neither waits for the running shutdown nor takes part in it. Its report
    // carries this error, so it must not be read as a finished shutdown.
    EXPECT_EQ(second.coordinator_error, "terminal broker-worker shutdown is still in progress");
    // The gate has to open before the joins: the start is blocked on it, and the first shutdown is
    // waiting for the start.
    held.open();
    start.join();
    first.join();
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::completed)
        << "the drain ended as soon as the start released its claim";
}

TEST(OpenShutdown, StopsEveryWorkerAndLeavesTheSupervisorOpen) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto id = unique_id("c");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    const auto pid = *supervisor->worker_process_id("cqg-" + id);

    // With false the call stops the workers but does not close the supervisor. A wait of zero is
    // enough here, as no start is in flight that would have to be drained.
    const auto report = supervisor->shutdown_all(false, 0ms);
    EXPECT_EQ(report.stopped_workers, std::vector<std::string>{"cqg-" + id});
    EXPECT_TRUE(report.complete());
    EXPECT_TRUE(process_gone(pid));
    // The phase tracks the terminal shutdown alone, so an open one leaves it at idle. The same key
    // can then be started again, which a terminal shutdown would refuse.
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::idle);
    EXPECT_TRUE(supervisor->claims().stopping.empty());
    EXPECT_EQ(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats).value(),
              SpawnOutcome::Started);
}

TEST(OpenShutdown, PutsBackAWorkerItCouldNotStop) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor =
        f.supervisor(test_support::stop_times_out_for([](std::uint32_t) { return true; }));
    const auto id = unique_id("c");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));

    const auto report = supervisor->shutdown_all(false, 0ms);
    ASSERT_EQ(report.unresolved_workers.size(), 1u);
    // Generation 1 shows that it is the same entry put back and not a new start. The terminal
    // shutdown differs here: it drops the entry of a worker it could not stop.
    EXPECT_EQ(supervisor->find_worker("cqg", id)->worker_generation, 1u);
    // The claim taken for the stop must be released even when the stop fails, or the key would
    // stay marked as stopping.
    EXPECT_TRUE(supervisor->claims().stopping.empty());
}

TEST(SupervisorDrop, StopsItsWorkers) {
    WorkerFixture f;
    REQUIRE_NATS(f);
    auto supervisor = f.supervisor();
    const auto id = unique_id("c");
    ASSERT_TRUE(supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    const auto pid = *supervisor->worker_process_id("cqg-" + id);
    // Relies on this being the last owner, so that the destructor runs here. No shutdown_all call
    // comes before it.
    supervisor.reset();
    EXPECT_TRUE(process_gone(pid));
}

TEST(StopBrokerWorkersBlocking, RunsTheShutdownOnTheBlockingPool) {
    ozmira_shared::async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    // A null supervisor is accepted and counts as nothing to stop: the task succeeds with neither
    // a report nor an error. Callers must therefore not take a missing report for a failure.
    auto none = rt.block_on(stop_broker_workers_blocking(nullptr, true));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->report);
    EXPECT_FALSE(none->task_error);

    auto supervisor = std::make_shared<BrokerWorkerSupervisor>(BrokerWorkerSupervisorOptions{});
    // The flag is passed through to shutdown_all. The open shutdown comes first because it leaves
    // the same supervisor able to run the terminal one afterwards.
    auto open = rt.block_on(stop_broker_workers_blocking(supervisor, false));
    ASSERT_TRUE(open && open->report);
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::idle);
    auto terminal = rt.block_on(stop_broker_workers_blocking(supervisor, true));
    ASSERT_TRUE(terminal && terminal->report);
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::completed);
}

TEST(StopBrokerWorkersBlocking, AFailedTaskIsReportedWithItsCause) {
    // The failure is handed in directly, without a task that really fails. The cause is kept at
    // the end of the message, behind a fixed prefix.
    const auto failed =
        log_worker_shutdown_task_failure(ozmira_shared::Err(std::string("lock lost")));
    EXPECT_FALSE(failed.report);
    EXPECT_EQ(failed.task_error, "broker-worker shutdown task failed: lock lost");
    const auto passed =
        log_worker_shutdown_task_failure(WorkerShutdownReport{{"cqg-c1"}, {}, std::nullopt});
    // A report that did arrive passes through with its contents kept.
    EXPECT_EQ(passed.report->stopped_workers, std::vector<std::string>{"cqg-c1"});
}

}  // namespace
}  // namespace ozmira_halvo::infra::adapters
