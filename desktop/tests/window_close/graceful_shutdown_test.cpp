// The graceful shut-down's outcomes and the order of its steps, over the real shell and scripted
// backend, the real lifecycle and settings coordinator, with the worker and server stops replaced
// by steps that give what the test asks (a real worker or server cannot be made to fail so), and
// the window caches' slots recording their turn. Its log lines are read from a child process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "close_app.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

using application_services::LifecyclePhase;
using application_services::TerminalNatsCleanup;
using application_services::TerminalWorkerCleanup;
using Cache = WindowStatePersists::Cache;
using test_support::CloseApp;
using namespace std::chrono_literals;

// What ran, in order.
struct StepLog {
    // Guards steps, since the callbacks that add to it may run on a runtime thread while the test
    // body reads it, above all after a hand-off that left its shut-down behind.
    std::mutex mutex;
    std::vector<std::string> steps;
    void add(std::string step) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    }
    // Gives a copy made under the lock, so a check compares a list that can no longer change.
    // Despite the name nothing is removed: a second call sees the same entries again.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return steps;
    }
};

// Done means that the stop ran to its end, not that each worker stopped. Without names the report
// holds one stopped worker and nothing unresolved; workers_stopped({"ctp:x"}) is still Done, but
// with one entry that timed out.
TerminalWorkerCleanup workers_stopped(std::vector<std::string> unresolved = {}) {
    infra::adapters::WorkerShutdownReport report;
    report.stopped_workers = {"vkm:a"};
    for (auto& name : unresolved) {
        report.unresolved_workers.push_back(
            {std::move(name),
             infra::adapters::WorkerTermination{infra::adapters::WorkerTermination::TimedOut{}}});
    }
    return {TerminalWorkerCleanup::Done{std::move(report)}};
}

// Each step logs its name before it gives the scripted result, so the log shows what was started,
// whatever came of it. The results are captured by value but the log by reference, so the log has
// to outlive every step. A coroutine lambda's captures live in the lambda object and not in the
// coroutine, so the returned steps must also stay alive while one of them runs.
ShutdownRuntimeSteps recorded_steps(StepLog& log, TerminalWorkerCleanup workers,
                                    TerminalNatsCleanup nats) {
    ShutdownRuntimeSteps steps;
    steps.stop_workers_for_exit =
        [&log,
         workers](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalWorkerCleanup> {
        log.add("workers (exit)");
        co_return workers;
    };
    // Gives the same result as the exit's step and differs only in its log entry; that entry is
    // how a test tells which of the two the shut-down chose.
    steps.stop_workers_for_logout =
        [&log,
         workers](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalWorkerCleanup> {
        log.add("workers (logout)");
        co_return workers;
    };
    steps.stop_nats_for_exit =
        [&log, nats](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalNatsCleanup> {
        log.add("nats");
        co_return nats;
    };
    return steps;
}

// Fills all four cache slots with callbacks that log their turn and the number of open windows
// they were told of. With failing unset no slot fails, because an empty optional equals no cache.
void record_caches(CloseApp& t, StepLog& log, std::optional<Cache> failing = std::nullopt) {
    const std::pair<Cache, const char*> caches[] = {{Cache::dockview, "dockview"},
                                                    {Cache::panel_state, "panel state"},
                                                    {Cache::window_shell, "window shell"},
                                                    {Cache::linked_window_state, "linked"}};
    for (const auto& [cache, name] : caches) {
        t.persists->set_persist(
            cache,
            [&log, name = std::string(name), fails = failing == cache](
                const platform::shell::AppHandle&,
                const std::vector<std::string>& open) -> ozmira_shared::Result<void> {
                // Logged before the failure is returned, so a failing cache still shows its turn:
                // with one window open the entry is "panel state 1" whether or not that write
                // succeeds.
                log.add(name + " " + std::to_string(open.size()));
                if (fails)
                    return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("PV0003"));
                return {};
            });
    }
}

// Drives the shut-down to its end on the calling thread. If the runtime gives no outcome, that is
// recorded as a failure and TimedOut is returned in its place; no test that checks this function's
// result expects TimedOut, so its own comparison fails as well.
ShutdownOutcome run(CloseApp& t, GracefulShutdownRequest request, ShutdownRuntimeSteps steps) {
    auto outcome =
        t.runtime.block_on(graceful_shutdown(t.app, std::move(request), std::move(steps)));
    EXPECT_TRUE(outcome);
    return outcome ? *outcome : ShutdownOutcome::TimedOut;
}

TEST(GracefulShutdown, OutcomesAndTheStepsThatRan) {
    const TerminalNatsCleanup nats_stopped{TerminalNatsCleanup::Done{}};
    // The order in which the caches must take their turn. The 4 counts main, login, chart and
    // popup, so it also shows that the caches are written before the first window is closed.
    const std::vector<std::string> every_persist = {"dockview 4", "panel state 4", "window shell 4",
                                                    "linked 4"};
    // One row of the table: what is scripted, then what must be seen afterwards.
    struct Case {
        const char* name;
        // stale_token matters only together with logout. With stop_runtime false neither the
        // worker step nor the server step may run, even though both are supplied.
        bool logout, stale_token, stop_runtime;
        TerminalWorkerCleanup workers;
        // A window in held_open alone ignores its close but still goes when it is destroyed. To
        // survive the shut-down it has to be in both lists, as chart is in two of the rows.
        std::vector<std::string> held_open, undestroyable;
        ShutdownOutcome outcome;
        std::vector<std::string> steps;
        // Stands for the workspace file and settings.json together: a row expects both or neither.
        bool persisted;
        // Kept in the order main, login, chart, popup, the order in which the check collects them.
        // Main and login stay after a completed run too, as this shut-down closes only the other
        // windows. Where chart survives, popup is left as well: chart comes first by label and the
        // window phase ends there.
        std::vector<std::string> left_open;
    };
    // Puts the runtime steps in front of the cache steps: {"workers (exit)", "nats"} and the four
    // cache entries give the six entries of a full exit.
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {"an exit runs every step",
         false,
         false,
         true,
         workers_stopped(),
         {},
         {},
         ShutdownOutcome::Completed,
         with({"workers (exit)", "nats"}, every_persist),
         true,
         {"main", "login"}},
        {"an exit goes on past unresolved workers",
         false,
         false,
         true,
         workers_stopped({"ctp:x"}),
         {},
         {},
         ShutdownOutcome::Completed,
         with({"workers (exit)", "nats"}, every_persist),
         true,
         {"main", "login"}},
        {"an exit deferred by a hand-over still persists and closes",
         false,
         false,
         true,
         {TerminalWorkerCleanup::Deferred{}},
         {},
         {},
         ShutdownOutcome::Completed,
         with({"workers (exit)", "nats"}, every_persist),
         true,
         {"main", "login"}},
        {"without the runtime steps it starts with the settings",
         false,
         false,
         false,
         workers_stopped(),
         {},
         {},
         ShutdownOutcome::Completed,
         every_persist,
         true,
         {"main", "login"}},
        {"a window ignoring its close is destroyed",
         false,
         false,
         true,
         workers_stopped(),
         {"chart"},
         {},
         ShutdownOutcome::Completed,
         with({"workers (exit)", "nats"}, every_persist),
         true,
         {"main", "login"}},
        {"a window surviving its destroy ends the window phase of an exit",
         false,
         false,
         true,
         workers_stopped(),
         {"chart"},
         {"chart"},
         ShutdownOutcome::Completed,
         with({"workers (exit)", "nats"}, every_persist),
         true,
         {"main", "login", "chart", "popup"}},
        {"a logout runs without the server step",
         true,
         false,
         true,
         workers_stopped(),
         {},
         {},
         ShutdownOutcome::Completed,
         with({"workers (logout)"}, every_persist),
         true,
         {"main", "login"}},
        {"a logout whose workers did not stop touches nothing more",
         true,
         false,
         true,
         {TerminalWorkerCleanup::TaskFailed{"pool gone"}},
         {},
         {},
         ShutdownOutcome::WorkerShutdownIncomplete,
         {"workers (logout)"},
         false,
         {"main", "login", "chart", "popup"}},
        {"a stale logout stops no worker",
         true,
         true,
         true,
         workers_stopped(),
         {},
         {},
         ShutdownOutcome::WorkerShutdownIncomplete,
         {},
         false,
         {"main", "login", "chart", "popup"}},
        {"a logout with a surviving window stays pending",
         true,
         false,
         true,
         workers_stopped(),
         {"chart"},
         {"chart"},
         ShutdownOutcome::WindowCleanupIncomplete,
         with({"workers (logout)"}, every_persist),
         true,
         {"main", "login", "chart", "popup"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each row. Rows that expect no files come after rows that wrote them, and a
        // logout begun in one row must not be seen by the next.
        CloseApp t;
        // Opened in this order; the shell lists them by label.
        for (const char* label : {"main", "login", "chart", "popup"}) t.open(label);
        for (const auto& label : c.held_open) t.hold_close(label);
        // The refusal has to be in place before the run, as do the held closes; the shut-down
        // meets it only when it falls back from closing the window to destroying it.
        for (const auto& label : c.undestroyable)
            t.backend->fail("destroy_window", label, "the toolkit refused");
        StepLog log;
        record_caches(t, log);
        // The token stays empty for an exit; a logout fills it in below.
        GracefulShutdownRequest request{"main", 200ms, c.stop_runtime, c.logout, std::nullopt};
        if (c.logout) {
            // The logout must have begun before the shut-down runs, because its token is what ties
            // the request to it.
            auto token = t.lifecycle->begin_logout();
            ASSERT_TRUE(token);
            // One more than the token just given out, so it cannot match: if the logout got 1, the
            // request carries 2. The shut-down then stops before its worker step and the log stays
            // empty.
            request.logout_token = c.stale_token ? *token + 1 : *token;
        }
        const auto outcome =
            run(t, request, recorded_steps(log, c.workers, TerminalNatsCleanup{nats_stopped}));
        EXPECT_EQ(outcome, c.outcome) << shutdown_outcome_name(outcome);
        EXPECT_EQ(log.taken(), c.steps);
        EXPECT_EQ(std::filesystem::exists(t.workspace_file()), c.persisted);
        EXPECT_EQ(std::filesystem::exists(t.config() / "settings.json"), c.persisted);
        std::vector<std::string> open;
        // Asked in a fixed order and not in the shell's own, so the result can be compared with
        // left_open directly.
        for (const char* label : {"main", "login", "chart", "popup"})
            if (t.shell->has_window(label)) open.push_back(label);
        EXPECT_EQ(open, c.left_open);
        if (c.logout) {
            // A stale request leaves the phase where begin_logout put it, at LogoutRequested. A
            // matching one moves it to LogoutRunning, and there it stays even after a completed
            // shut-down: the steps that finish a logout belong to the hand-off, which this test
            // does not call.
            const bool ran = !c.stale_token;
            EXPECT_EQ(t.lifecycle->snapshot().phase,
                      ran ? LifecyclePhase::LogoutRunning : LifecyclePhase::LogoutRequested);
            // Holds for the unfinished logouts too: Main stays open but disabled when the workers
            // did not stop or a window survived.
            EXPECT_EQ(t.backend->window("main")->geometry.enabled, !ran)
                << "Main is disabled once the logout's run starts";
        }
    }
}

TEST(GracefulShutdown, AFailingPersistDoesNotStopTheNext) {
    CloseApp t;
    t.open("main");
    StepLog log;
    // The second of the four caches fails, so the two entries after it are the proof that the
    // sequence went on. The runtime steps are turned off in the request, which is why the log
    // starts with the caches.
    record_caches(t, log, Cache::panel_state);
    const auto outcome = run(
        t, {"main", 200ms, false, false, std::nullopt},
        recorded_steps(log, workers_stopped(), TerminalNatsCleanup{TerminalNatsCleanup::Done{}}));
    EXPECT_EQ(outcome, ShutdownOutcome::Completed);
    EXPECT_EQ(log.taken(), (std::vector<std::string>{"dockview 1", "panel state 1",
                                                     "window shell 1", "linked 1"}));
}

// The hand-off: a shut-down that overruns its deadline is left behind and the program is still
// asked to exit; a logout hand-off without a logout is stale and runs nothing.
TEST(LogoutHandoff, AnOverrunShutdownStillEndsTheProgramAndAStaleLogoutRunsNothing) {
    CloseApp t;
    t.open("main");
    t.open("chart");
    StepLog log;
    auto steps =
        recorded_steps(log, workers_stopped(), TerminalNatsCleanup{TerminalNatsCleanup::Done{}});
    // Replaces the exit's worker step with one that logs and then sleeps for an hour, far past the
    // 300 ms deadline. The result after the sleep only completes the coroutine; the test does not
    // wait for it.
    steps.stop_workers_for_exit =
        [&log](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalWorkerCleanup> {
        log.add("workers (exit), never ending");
        co_await ozmira_shared::async::sleep_for(std::chrono::hours(1));
        co_return TerminalWorkerCleanup{TerminalWorkerCleanup::NoSupervisor{}};
    };

    // The last flag asks for a logout, but none was begun, so the task has to find itself stale
    // and return before any step. The steps are passed as a copy, which leaves them usable for the
    // second call.
    ASSERT_TRUE(
        t.runtime.block_on(run_logout_handoff(t.app, "main", 300ms, 200ms, true, true, steps)));
    EXPECT_TRUE(log.taken().empty()) << "no logout: the task is stale";

    // Now an exit. The call must come back once the deadline has passed, although its worker step
    // is still asleep.
    ASSERT_TRUE(
        t.runtime.block_on(run_logout_handoff(t.app, "main", 300ms, 200ms, true, false, steps)));
    // The server step would have come next; its absence shows that the overrun shut-down did not
    // go on.
    EXPECT_EQ(log.taken(), (std::vector<std::string>{"workers (exit), never ending"}));
    // The request to exit may reach the shell after the hand-off has returned, so it is polled for
    // and not read at once.
    ASSERT_TRUE(test_support::holds_within([&] { return !t.exit_requests().empty(); }, 10s));
    // Exactly one request, with code 0: a shut-down that overran still counts as a normal exit.
    EXPECT_EQ(t.exit_requests(), (std::vector<std::optional<int>>{0}));
    EXPECT_TRUE(t.shell->has_window("chart")) << "the steps after the overrun one never ran";
    // The workspace is written only after the runtime steps, and the first of these never ended.
    EXPECT_FALSE(std::filesystem::exists(t.workspace_file()));
}

// The exit sequence's own write of the window state (an exit no hand-off served): on the shell's
// main thread, within its limit even when a cache's write hangs.
TEST(GracefulShutdown, TheExitSequenceWritesTheWindowStateWithinItsLimit) {
    CloseApp t;
    t.open("main");
    t.open("chart");
    // Keeps the window shell's write hanging until the test lets it go. The future is shared so
    // that the callback can hold its own copy of it and be copied itself.
    std::promise<void> release;
    auto released = release.get_future().share();
    t.persists->set_persist(
        Cache::window_shell,
        [released](const platform::shell::AppHandle&,
                   const std::vector<std::string>&) -> ozmira_shared::Result<void> {
            released.wait();
            return {};
        });
    const auto started = std::chrono::steady_clock::now();
    // Run on the shell's main thread, where the exit sequence would call it; 300 ms is the limit
    // given to the write.
    t.on_loop([&] { persist_window_state_on_exit(t.app, 300ms); });
    const auto took = std::chrono::steady_clock::now() - started;
    // Lets the hung callback finish before the checks, so no thread is left blocked in it while
    // they read the files.
    release.set_value();
    // A loose bound that leaves room for a slow machine. A wait without any limit would not even
    // get here, as the callback is released only after the call has returned.
    EXPECT_LT(took, 20s) << "the hung write is left behind";
    auto file = infra::persistence::load_json_or_backup<infra::persistence::dtos::WorkspaceFile>(
        t.workspace_file());
    ASSERT_TRUE(file && *file);
    // Main and chart: the workspace was written in full although one cache never answered in time.
    EXPECT_EQ((*file)->windows.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(t.config() / "settings.json"));
}

// The shut-down's lines (from its first one on), without their time stamps.
std::vector<std::string> window_api_lines(const std::string& text) {
    std::vector<std::string> found;
    // Set by the first line about stopping the workers and never cleared, so what the app logs
    // while it starts up is dropped, even when it carries one of the marks.
    bool started = false;
    std::size_t from = 0;
    while (from < text.size()) {
        auto end = text.find('\n', from);
        // The last line may lack its line break; it then ends with the text, and the step past it
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        started = started || line.find("Stopping broker workers") != std::string::npos;
        for (const char* mark : {"[WindowAPI]", "💾", "❌ Failed", "[AppExit]"}) {
            if (!started || line.find(mark) == std::string::npos) continue;
            // Skips the time stamp, which must be the line's first word, and the padding after it:
            // in "T  INFO [WindowAPI] x" the first blank is at 1 and the next other character at
            // 3, which leaves "INFO [WindowAPI] x".
            auto level = line.find_first_not_of(' ', line.find(' '));
            found.push_back(line.substr(level));
            // A line with two of the marks is taken once.
            break;
        }
        from = end + 1;
    }
    return found;
}

TEST(GracefulShutdown, LogLines) {
    ozmira_test::ChildOptions options;
    // Plain output without colour codes, since the lines are compared from their level on. The
    // filter lets the window manager's debug lines through as well, so an unexpected one would
    // show up in the count.
    options.env = {
        {"NO_COLOR", "1"},
        {"RUST_LOG", "info,ozmira_halvo::services::window_services::window_manager=debug"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            CloseApp t;
            t.open("main");
            t.open("login");
            t.open("chart");
            // Chart ignores its close, which brings out the warning about the timeout before it is
            // destroyed.
            t.hold_close("chart");
            StepLog log;
            record_caches(t, log, Cache::dockview);
            // The server step is Done, but with a child process that timed out; this is what
            // brings out the line about the server not stopping cleanly.
            const infra::process::managed_child::ChildTerminationOutcome late{
                infra::process::managed_child::ChildTerminationOutcome::TimedOut{}};
            (void)run(t, {"main", 100ms, true, false, std::nullopt},
                      recorded_steps(log, workers_stopped({"ctp:x"}),
                                     TerminalNatsCleanup{TerminalNatsCleanup::Done{late}}));
            // Ends the runtime while the app, the step log and the logging guard are all still
            // alive.
            t.runtime.shutdown();
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const auto lines = window_api_lines(child.out + child.err);
    // Long expected lines are split over two literals on purpose.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    const std::vector<std::string> expected = {
        "INFO [WindowAPI] Stopping broker workers before main-window shutdown.",
        "ERROR [WindowAPI] Broker-worker shutdown did not complete before the main-window "
        "deadline.",
        "ERROR [WindowAPI] Embedded NATS server did not stop cleanly before the main-window "
        "deadline.",
        "INFO [WindowAPI] Settings persisted during shutdown.",
        "INFO [WindowAPI] Workspace persisted during shutdown.",
        "ERROR ❌ Failed to persist Dockview layouts: ",
        "INFO 💾 Panel state snapshots persisted",
        "INFO 💾 Window shell layouts persisted",
        "INFO 💾 Linked window state persisted",
        "WARN [WindowAPI] ⚠️ Timeout closing 'chart' - destroying",
        "INFO [WindowAPI] ✅ Graceful shutdown complete",
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    ASSERT_EQ(lines.size(), expected.size()) << child.out << child.err;
    // Only the beginning of each line is compared, because the Dockview failure goes on with the
    // error's own text. The size check above keeps the index within both lists.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i] << "\nexpected: " << expected[i];
    }
}

// The close decision's lines: a failed question to Main's page, a logout's first and second
// close of Main, a duplicate after a confirmed exit, a close the program asked for.
TEST(WindowCloseDecision, LogLines) {
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "info"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            {
                CloseApp t;
                t.open("main");
                // The question to Main's page cannot be delivered, which gives the first expected
                // line. The failure is cleared again before the exit is marked as confirmed, and
                // the next close of Main then counts as a duplicate.
                t.backend->fail("deliver", "main", "the page is gone");
                t.user_close("main");
                t.backend->clear_failure("deliver", "main");
                (void)t.runtime_registry->allow_close("main");
                t.user_close("main");
            }
            {
                CloseApp t;
                t.open("main");
                t.open("popup");
                // Marks the popup as being closed by the program, so the close that follows is let
                // through and logged as such.
                t.runtime_registry->note_closing_window("popup");
                t.user_close("popup");
                // Has to come before Main's closes, which would otherwise be treated as an
                // ordinary exit. The code 2 tells this failure from others in the child.
                if (!t.lifecycle->begin_logout()) return 2;
                t.user_close("main");
                // The logout's line is logged again for this second close, but the shut-down is
                // already running, so a duplicate is reported where the first close began the
                // sequence.
                t.user_close("main");
                t.runtime.shutdown();
            }
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string log = child.out + child.err;
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < log.size()) {
        auto end = log.find('\n', from);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(from, end - from);
        // The decision's own lines; the shut-down it starts logs on another thread meanwhile.
        for (const char* mark : {"exit confirmation", "Ignored duplicate", "Allowing programmatic",
                                 "Logout closing main", "Begin graceful"}) {
            if (line.find(mark) == std::string::npos) continue;
            lines.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
            break;
        }
        from = end + 1;
    }
    // One line for the failed question, one for the duplicate after the confirmed exit, one for
    // the popup and two for each of the logout's closes of Main: 1 + 1 + 1 + 2 + 2 = 7. Stopping
    // here on any other count also keeps the accesses below within the list.
    ASSERT_EQ(lines.size(), 7u) << log;
    // Compared by its beginning only, as the error's text follows; the other six lines must match
    // in full and in order.
    EXPECT_EQ(lines[0].rfind("ERROR [WindowAPI] Failed to request exit confirmation error=", 0), 0u)
        << lines[0];
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    // NOLINTBEGIN(bugprone-suspicious-missing-comma): long lines are split over two literals
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "INFO [WindowAPI] Ignored duplicate close request for 'main' while "
                        "graceful shutdown is running",
                        "INFO [WindowAPI] Allowing programmatic close for 'popup' after graceful "
                        "shutdown",
                        "INFO [WindowAPI] Logout closing main window — running graceful shutdown",
                        "INFO [WindowAPI] 🧩 Begin graceful shutdown sequence",
                        "INFO [WindowAPI] Logout closing main window — running graceful shutdown",
                        "INFO [WindowAPI] Ignored duplicate close request for 'main' while "
                        "graceful shutdown is running",
                    }))
        << log;
    // NOLINTEND(bugprone-suspicious-missing-comma)
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
