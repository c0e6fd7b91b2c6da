// The update install's stop and restart over the real shell and scripted backend, the real
// lifecycle, runtime registry, settings commit coordinator, window shell and linked window
// managers and real files. The worker and server stops are replaced by steps that give what a
// case asks (a real worker or server cannot be made to fail so), and the dock layout and panel
// state slots record their turn. Every path that ends the process runs in a child process, whose
// exit code and log lines are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "../window_close/close_app.hpp"
#include "api/general_api/update_install_api.hpp"
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "services/window_services/window_market_data_cleanup.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/general_state/linked_window_state.hpp"
#include "state/general_state/window_shell_state.hpp"

namespace ozmira_halvo::api::general_api {
namespace {

using infra::process::managed_child::ChildTerminationOutcome;
using services::application_services::TerminalNatsCleanup;
using services::application_services::TerminalWorkerCleanup;
using services::window_services::ShutdownRuntimeSteps;
using namespace std::chrono_literals;

// What ran, in order.
struct InstallTrail {
    // Guards the list and also keeps the echoed lines in the list's order, since both are written
    // under one lock.
    std::mutex mutex;
    std::vector<std::string> steps;
    // Also written to standard error, for a child process whose end leaves no trail to read.
    bool echo = false;
    void add(std::string step) {
        std::lock_guard lock(mutex);
        // Printed before the move below, which leaves the string without its text.
        if (echo) std::fprintf(stderr, "trail: %s\n", step.c_str());
        steps.push_back(std::move(step));
    }
    // Hands out a copy made under the lock, so a test can sort or compare it while the trail stays
    // as it is.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return steps;
    }
};

// The close application with what the flush writes and the market-data slot of the windows.
struct InstallApp : test_support::CloseApp {
    // The members used here are declared further down, but their initialisers have run by the time
    // this body starts. The callbacks keep a pointer to this object, so they may run only while it
    // lives.
    InstallApp() {
        app.manage(shells);
        app.manage(linked);
        app.manage(linked_repository);
        app.manage(linked_manager);
        app.manage(std::make_shared<services::window_services::WorkspaceFlushWrites>(
            services::window_services::WorkspaceFlushWrites{
                .dockview = [this](platform::shell::AppHandle)
                    -> boost::asio::awaitable<ozmira_shared::Result<void>> {
                    // Recorded before the stall, so a write that never answers still shows that it
                    // began.
                    trail.add("dockview");
                    // An hour is far beyond the 500 ms flush deadline of the case that stalls, so
                    // the deadline decides the outcome and not the write.
                    if (stall_dockview) co_await ozmira_shared::async::sleep_for(1h);
                    co_return ozmira_shared::Result<void>{};
                },
                .panel_state = [this](platform::shell::AppHandle)
                    -> boost::asio::awaitable<ozmira_shared::Result<void>> {
                    trail.add("panel state");
                    co_return ozmira_shared::Result<void>{};
                }}));
        auto cleanup = std::make_shared<services::window_services::WindowMarketDataCleanup>();
        // The entry carries the window's label, which lets a test tell the windows that were
        // cleaned up from those that were passed over.
        cleanup->set_cleanup([this](platform::shell::AppHandle, std::string label,
                                    std::uint64_t) -> boost::asio::awaitable<bool> {
            trail.add("market data " + label);
            co_return true;
        });
        app.manage(cleanup);
    }

    // A window the registry never gave a generation.
    void open_bare(const std::string& label) {
        // Built straight through the shell, so the window exists there without the set-up that
        // open gives. The assertion returns from this helper alone: the calling test goes on, with
        // the failure recorded.
        platform::shell::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(shell->build_window(std::move(spec)));
    }

    std::shared_ptr<state::general_state::WindowShellState> shells =
        std::make_shared<state::general_state::WindowShellState>();
    std::shared_ptr<state::general_state::LinkedWindowState> linked =
        std::make_shared<state::general_state::LinkedWindowState>();
    std::shared_ptr<infra::persistence::general_repo::LinkedWindowStateRepository>
        linked_repository =
            std::make_shared<infra::persistence::general_repo::LinkedWindowStateRepository>();
    // Has to stay below the repository, which its initialiser passes on: members are set up in the
    // order they are declared.
    std::shared_ptr<services::window_services::LinkedWindowStateManager> linked_manager =
        std::make_shared<services::window_services::LinkedWindowStateManager>(linked_repository);
    InstallTrail trail;
    // Read when the dock layout slot runs, not when the slot is registered, so a test may set it
    // after the app is built and before the flush.
    bool stall_dockview = false;
};

// The two stopped workers are in the report of every case, so they cannot be what refuses the
// stop. The cases vary the unresolved names, each reported as timed out, and the coordinator
// error.
TerminalWorkerCleanup workers_report(std::vector<std::string> unresolved,
                                     std::optional<std::string> coordinator_error) {
    infra::adapters::WorkerShutdownReport report;
    report.stopped_workers = {"vkm:a", "cqg:b"};
    for (auto& name : unresolved) {
        report.unresolved_workers.push_back(
            {std::move(name),
             infra::adapters::WorkerTermination{infra::adapters::WorkerTermination::TimedOut{}}});
    }
    report.coordinator_error = std::move(coordinator_error);
    return {TerminalWorkerCleanup::Done{std::move(report)}};
}

// The outcomes are copied into the steps, while the trail is held by reference and must outlive
// them. A change to the arguments after this call does not reach the steps.
ShutdownRuntimeSteps scripted_steps(InstallTrail& trail, TerminalWorkerCleanup workers,
                                    TerminalNatsCleanup nats, bool stall_workers = false) {
    ShutdownRuntimeSteps steps;
    steps.stop_workers_for_exit =
        [&trail, workers, stall_workers](
            platform::shell::AppHandle) -> boost::asio::awaitable<TerminalWorkerCleanup> {
        trail.add("workers");
        // The entry is already in the trail at this point, so a stalled stop still counts as
        // begun.
        if (stall_workers) co_await ozmira_shared::async::sleep_for(1h);
        co_return workers;
    };
    steps.stop_nats_for_exit =
        [&trail, nats](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalNatsCleanup> {
        trail.add("nats");
        co_return nats;
    };
    return steps;
}

const TerminalWorkerCleanup kNoSupervisor{TerminalWorkerCleanup::NoSupervisor{}};
// Done without a child outcome. The helper below builds the other form, a stop that reports how
// the server ended.
const TerminalNatsCleanup kNoServer{TerminalNatsCleanup::Done{}};

TerminalNatsCleanup server_outcome(ChildTerminationOutcome outcome) {
    return {TerminalNatsCleanup::Done{std::move(outcome)}};
}

// The stages run in a fixed order: workers, server, windows. A case that fails at one stage must
// show no entry of a later one, so its trail tells where the stop ended and the flag tells what
// was answered.
TEST(UpdateInstallShutdown, EachStageDecidesWhetherTheStopGoesOn) {
    struct Case {
        const char* name;
        TerminalWorkerCleanup workers;
        TerminalNatsCleanup nats;
        bool stopped;
        std::vector<std::string> trail;
    };
    // The window named "bare" is missing on purpose: it is open in the shell, but without a
    // generation it gets no market data clean-up.
    const std::vector<std::string> everything = {"workers", "nats", "market data main",
                                                 "market data chart"};
    const std::vector<std::string> workers_only = {"workers"};
    const std::vector<std::string> up_to_nats = {"workers", "nats"};
    const Case cases[] = {
        {"no supervisor, no server", kNoSupervisor, kNoServer, true, everything},
        {"stopped workers only", workers_report({}, std::nullopt), kNoServer, true, everything},
        {"a coordinator error only", workers_report({}, "fence stuck"), kNoServer, false,
         workers_only},
        {"an unresolved worker", workers_report({"ctp:x"}, std::nullopt), kNoServer, false,
         workers_only},
        {"the stop task failed",
         {TerminalWorkerCleanup::TaskFailed{"pool gone"}},
         kNoServer,
         false,
         workers_only},
        {"the claim deferred", {TerminalWorkerCleanup::Deferred{}}, kNoServer, false, workers_only},
        {"the server terminated", kNoSupervisor,
         server_outcome(ChildTerminationOutcome::Terminated{}), true, everything},
        {"the server had exited", kNoSupervisor,
         server_outcome(ChildTerminationOutcome::AlreadyExited{}), true, everything},
        {"the server ignored termination", kNoSupervisor,
         server_outcome(ChildTerminationOutcome::TimedOut{}), false, up_to_nats},
        {"the server's stop failed", kNoSupervisor,
         server_outcome(ChildTerminationOutcome::Failed{
             infra::process::managed_child::ChildStopMode::Terminate, "EPERM", std::nullopt}),
         false, up_to_nats},
        {"the server stop task failed",
         kNoSupervisor,
         {TerminalNatsCleanup::Failed{"embedded NATS shutdown task failed: gone"}},
         false,
         up_to_nats},
        {"the server claim deferred",
         kNoSupervisor,
         {TerminalNatsCleanup::Deferred{}},
         false,
         up_to_nats},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each case, since a stop changes the lifecycle and the windows and would
        // carry over into the next one.
        InstallApp t;
        t.open("main");
        t.open("chart");
        t.open_bare("bare");
        auto stopped = t.runtime.block_on(
            run_update_install_shutdown(t.app, 1ms, scripted_steps(t.trail, c.workers, c.nats)));
        // A refused stop is still a successful call that answers false, so the outer result must
        // hold a value in the failing cases too.
        ASSERT_TRUE(stopped);
        EXPECT_EQ(*stopped, c.stopped);
        auto trail = t.trail.taken();
        // The windows go in the shell's order, which the test does not fix.
        std::sort(trail.begin() + std::min<std::ptrdiff_t>(2, std::ssize(trail)), trail.end());
        auto expected = c.trail;
        // Sorting starts after the second entry, so that workers before nats is still checked in
        // order. The minimum keeps the start inside a shorter list: with one entry the range runs
        // from 1 to 1 and nothing is sorted, where a plain offset of 2 would point past the end.
        std::sort(expected.begin() + std::min<std::ptrdiff_t>(2, std::ssize(expected)),
                  expected.end());
        EXPECT_EQ(trail, expected);
    }
}

// Runs the stop with the program's own steps in place of the scripted ones. These do not write to
// the trail, so a window's clean-up is the one thing it can show.
TEST(UpdateInstallShutdown, TheProgramsStepsClaimTheTerminalExit) {
    {
        InstallApp t;
        t.open("main");
        auto stopped = t.runtime.block_on(
            run_update_install_shutdown(t.app, 1ms, ShutdownRuntimeSteps::program()));
        ASSERT_TRUE(stopped);
        EXPECT_TRUE(*stopped);
        EXPECT_TRUE(t.lifecycle->is_terminal());
        // The window's entry was fenced and handed to the market-data clean-up.
        EXPECT_EQ(t.trail.taken(), std::vector<std::string>{"market data main"});
    }
    {
        // During a logout's hand-over the claim defers: nothing stops, the exit is remembered.
        InstallApp t;
        // The lifecycle is brought to the hand-over one step at a time. Each step is asserted,
        // since a refused one would leave a state in which the claim need not defer and the check
        // below would test something else.
        const auto token = t.lifecycle->begin_logout();
        ASSERT_TRUE(token);
        ASSERT_TRUE(t.lifecycle->start_logout_run(*token));
        ASSERT_TRUE(t.lifecycle->begin_handover(*token));
        auto stopped = t.runtime.block_on(
            run_update_install_shutdown(t.app, 1ms, ShutdownRuntimeSteps::program()));
        ASSERT_TRUE(stopped);
        EXPECT_FALSE(*stopped);
        // The stop answered false, yet the true given here shows that the lifecycle kept the exit
        // request for the end of the hand-over.
        EXPECT_EQ(t.lifecycle->finish_handover(*token), std::optional<bool>(true));
    }
}

TEST(PrepareUpdateInstall, SuccessAnswersAfterBothStepsWithEveryWrite) {
    InstallApp t;
    t.open("main");
    // Counted after the window is open, so whatever the window holds is in both counts. A higher
    // count at the end would mean a handle was kept, a lower one that a handle was given back
    // twice.
    const auto holders = t.app.core().use_count();
    const auto started = std::chrono::steady_clock::now();
    auto answered = t.runtime.block_on(prepare_update_install_with(
        t.app, UpdateInstallTimings{}, scripted_steps(t.trail, kNoSupervisor, kNoServer)));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answered);
    EXPECT_TRUE(*answered);
    // The scripted steps return at once, so this time comes from the install itself: with the
    // default timings it does not answer sooner than 300 ms.
    EXPECT_GE(took, 300ms);
    // Every handle the install took of the program's core is given back once, no more.
    EXPECT_EQ(t.app.core().use_count(), holders);
    // Compared without sorting, as one open window leaves just one possible order. Both stops and
    // the window's clean-up come before the first flush write.
    EXPECT_EQ(t.trail.taken(), (std::vector<std::string>{"workers", "nats", "market data main",
                                                         "dockview", "panel state"}));
    // The settings and the window list are not replaced by recording slots, so the files
    // themselves are the proof that these two writes happened.
    EXPECT_TRUE(std::filesystem::exists(t.config() / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(t.workspace_file()));
}

// The "[UpdaterInstall]" and "[Release]" lines, each from its level to the end of its message.
std::vector<std::string> install_lines(const std::string& log) {
    std::vector<std::string> lines;
    for (auto& line : ozmira_test::log_lines_with(log, "[")) {
        // A line with either tag is kept. Lines of other parts of the program are dropped, so they
        // cannot upset the exact comparison of the list.
        if (line.find("[UpdaterInstall]") == std::string::npos &&
            line.find("[Release]") == std::string::npos)
            continue;
        auto end = line.size();
        // Cuts at the earliest field, whichever it is. A field that is not in the line gives npos,
        // the largest value, which leaves the end where it was. A line ending in "timeout step=x
        // error=y" is cut after "timeout".
        for (const char* field : {" step=", " error=", " stopped_workers=", " outcome="})
            end = std::min(end, line.find(field));
        lines.push_back(line.substr(0, end));
    }
    return lines;
}

// Each case breaks one stage and compares the whole list of log lines, so a line of a stage that
// should not have started fails the test as surely as a missing one.
TEST(PrepareUpdateInstall, AFailureOrAPassedDeadlineEndsTheProcessWithoutAnAnswer) {
    const std::vector<std::string> opening = {"INFO [UpdaterInstall] update confirm clicked",
                                              "INFO [UpdaterInstall] install started",
                                              "INFO [UpdaterInstall] backend shutdown started"};
    // These two lines end the list in each case, whichever stage failed: the exit is asked for
    // first, and the fallback then ends the process.
    const std::vector<std::string> closing = {
        "ERROR [UpdaterInstall] process exit requested",
        "ERROR [UpdaterInstall] forced exit fallback triggered"};
    enum class Fault {
        coordinator_error,
        server_timed_out,
        handover,
        stalled_worker,
        stalled_flush
    };
    struct Case {
        const char* name;
        Fault fault;
        // The lines between the opening and the closing. The list is empty for the hand-over,
        // where a deferred claim adds no tagged line of its own.
        std::vector<std::string> middle;
    };
    const Case cases[] = {
        {"a coordinator error",
         Fault::coordinator_error,
         {"ERROR [Release] Broker-worker shutdown did not complete before update installation."}},
        {"a server that ignores termination",
         Fault::server_timed_out,
         {"ERROR [Release] Embedded NATS server did not stop cleanly."}},
        {"a logout hand-over", Fault::handover, {}},
        {"a worker that never stops",
         Fault::stalled_worker,
         {"ERROR [UpdaterInstall] backend shutdown timeout"}},
        {"a dock layout write that never answers",
         Fault::stalled_flush,
         {"INFO [UpdaterInstall] backend shutdown completed",
          "INFO [UpdaterInstall] persistence flush started",
          "ERROR [UpdaterInstall] persistence flush timeout"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozmira_test::ChildOptions options;
        // Plain text is asked for because the lines are compared from their level onwards, and
        // colour codes inside them would break the match. The info level is needed for the opening
        // lines.
        options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "info"}};
        // The function itself can return just 5, when the set-up failed, or 7, when the install
        // answered. Exit code 0 therefore means that the install ended the process.
        const auto child = ozmira_test::run_in_child(
            [&c] {
                // Started before the app and kept in a named variable, so logging covers the whole
                // run; an unnamed guard would be gone at the end of this statement.
                auto guard = ozmira_shared::utils::logging::init_logging("info");
                InstallApp t;
                t.trail.echo = true;
                t.open("main");
                UpdateInstallTimings timings;
                // Both deadlines are far shorter than the one-hour stalls, so a stalled stage runs
                // into its own deadline and the child ends soon.
                timings.backend_shutdown_timeout = 500ms;
                timings.persistence_flush_timeout = 500ms;
                TerminalWorkerCleanup workers = kNoSupervisor;
                TerminalNatsCleanup nats = kNoServer;
                // Left empty here. The hand-over case fills it, and the check after the switch
                // takes an empty worker step as the sign that scripted steps are wanted.
                ShutdownRuntimeSteps steps;
                switch (c.fault) {
                    case Fault::coordinator_error:
                        workers = workers_report({}, "fence stuck");
                        break;
                    case Fault::server_timed_out:
                        nats = server_outcome(ChildTerminationOutcome::TimedOut{});
                        break;
                    // The braces are needed: without them the later case labels would jump past
                    // the token's initialisation, which does not compile.
                    case Fault::handover: {
                        const auto token = t.lifecycle->begin_logout();
                        // A set-up that fails gets its own exit code, so it is not mistaken for an
                        // install that answered.
                        if (!token || !t.lifecycle->start_logout_run(*token) ||
                            !t.lifecycle->begin_handover(*token))
                            return 5;
                        steps = ShutdownRuntimeSteps::program();
                        break;
                    }
                    // Nothing to set here: the stall is passed to the scripted steps below,
                    // straight from the fault.
                    case Fault::stalled_worker:
                        break;
                    case Fault::stalled_flush:
                        t.stall_dockview = true;
                        break;
                }
                // Built after the switch because the steps copy the outcomes: made any earlier,
                // they would miss what the switch assigned.
                if (!steps.stop_workers_for_exit)
                    steps =
                        scripted_steps(t.trail, workers, nats, c.fault == Fault::stalled_worker);
                (void)t.runtime.block_on(prepare_update_install_with(t.app, timings, steps));
                // Answered: the command must never get here on a failure.
                return 7;
            },
            options);
        ASSERT_FALSE(child.timed_out);
        EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
        // For the server that ignores termination this gives three opening lines, one error and
        // two closing lines. With six lines in all there is no room for a flush that started.
        auto expected = opening;
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), closing.begin(), closing.end());
        EXPECT_EQ(install_lines(child.out + child.err), expected) << child.out << child.err;
        if (c.fault == Fault::stalled_flush) {
            // The settings and the window list were written; nothing after the stalled write began.
            EXPECT_NE(child.err.find("trail: dockview"), std::string::npos) << child.err;
            EXPECT_EQ(child.err.find("trail: panel state"), std::string::npos) << child.err;
        }
    }
}

// The windows' operations the shell carried out, in order ("hide:main", "destroy_window:chart").
std::vector<std::string> window_calls(const ozmira_desktop_test::ScriptedBackend& backend,
                                      std::size_t from) {
    // The starting index leaves out the calls made while the windows were opened.
    std::vector<std::string> found;
    for (auto& call : backend.calls_since(from)) {
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        if (call.rfind("hide:", 0) == 0 || call.rfind("destroy_window:", 0) == 0)
            found.push_back(call);
    }
    return found;
}

TEST(UpdateRestart, WindowsHiddenAllButMainAndLoginClosedThenTheRestart) {
    struct Case {
        const char* name;
        std::vector<std::string> open;
        // The label whose hide the backend refuses; empty when none is refused.
        std::string refuses_hide;
        // The order tells who closed a window. With "login" and "main" both hides come before both
        // destroys, so neither was closed in its own step. With "MAIN" the destroy follows its own
        // hide and comes before the hide of "chart", so that label was treated as an ordinary
        // window.
        std::vector<std::string> calls;
    };
    // Each window's step in the shell's order of the windows (the order they were opened in),
    // then the restart's own end of the loop, which destroys what is left: a window that its step
    // did not close is destroyed only after every later window's step.
    const Case cases[] = {
        {"only Main", {"main"}, "", {"hide:main", "destroy_window:main"}},
        {"Main with a pop-up and a monitoring window",
         {"main", "dock-popup-1", "monitoring"},
         "",
         {"hide:main", "hide:dock-popup-1", "destroy_window:dock-popup-1", "hide:monitoring",
          "destroy_window:monitoring", "destroy_window:main"}},
        {"Main and Login kept",
         {"login", "main"},
         "",
         {"hide:login", "hide:main", "destroy_window:login", "destroy_window:main"}},
        {"a label that is Main's only in letter case",
         {"MAIN", "chart"},
         "",
         {"hide:MAIN", "destroy_window:MAIN", "hide:chart", "destroy_window:chart"}},
        {"no window", {}, "", {}},
        {"a refused hide still closes",
         {"chart", "main"},
         "chart",
         {"hide:chart", "destroy_window:chart", "hide:main", "destroy_window:main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallApp t;
        for (const auto& label : c.open) t.open_bare(label);
        // Just the hide is refused, so the destroy of the same window can still go through. The
        // refused call is recorded too, which is why the expected list holds "hide:chart".
        if (!c.refuses_hide.empty()) t.backend->fail("hide", c.refuses_hide, "refused");
        // Taken after the last window is open, so the comparison starts with the restart's own
        // calls.
        const auto from = t.backend->calls().size();
        UpdateInstallTimings timings;
        // The fallback must not end the test binary: it would an hour from now.
        timings.forced_exit_delay = 1h;
        auto answered = t.runtime.block_on(request_update_restart_with(t.app, timings));
        ASSERT_TRUE(answered);
        EXPECT_TRUE(*answered);
        // The hides and closes were posted before the restart; the loop carries them out first.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits for the calls and the restart flag together, as either may come last. After 10 s
        // the loop gives up and the checks below show what is missing.
        while ((window_calls(*t.backend, from) != c.calls || !t.shell->restart_requested()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(t.shell->restart_requested());
        EXPECT_EQ(window_calls(*t.backend, from), c.calls);
        // No label that was opened may still count as allowed to close afterwards, and that
        // includes the windows the loop's end destroyed.
        for (const auto& label : c.open)
            EXPECT_FALSE(t.runtime_registry->is_close_allowed(label)) << label;
    }
}

// Whatever holds the process after the restart was asked for: the event loop's end already
// past, and the teardown stuck while the runtime still runs, or stuck after it shut the runtime
// down (as the program's teardown does first, and which takes the runtime's tasks with it).
TEST(UpdateRestart, TheFallbackEndsAProcessTheRestartLeftRunningAfterEightSeconds) {
    for (const bool runtime_shut_down : {false, true}) {
        SCOPED_TRACE(runtime_shut_down ? "the runtime shut down" : "the runtime running");
        ozmira_test::ChildOptions options;
        options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "info"}};
        // Taken in the parent, so the measured time also holds the child's start-up.
        const auto started = std::chrono::steady_clock::now();
        const auto child = ozmira_test::run_in_child(
            [runtime_shut_down] {
                auto guard = ozmira_shared::utils::logging::init_logging("info");
                InstallApp t;
                t.open("main");
                // The restart ends the loop, but nothing re-executes this process: it stays.
                (void)t.runtime.block_on(request_update_restart(t.app));
                // Takes the runtime's tasks away after the restart was asked for, so a fallback
                // that ran as one of them would never fire and the child would sleep on.
                if (runtime_shut_down) t.runtime.shutdown();
                // Stands for the stuck teardown: while this thread sleeps the app is not
                // destroyed, so the process does not end by itself.
                std::this_thread::sleep_for(60s);
                return 7;
            },
            options);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(child.timed_out);
        EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
        EXPECT_GE(took, 8s);
        // The limit lies below the child's sleep of 60 s, so a child that merely slept to its end
        // cannot meet it.
        EXPECT_LT(took, 30s);
        // The first four lines come from the restart request. The last is the fallback's, which
        // makes it the sign that the fallback ended the process.
        EXPECT_EQ(
            install_lines(child.out + child.err),
            (std::vector<std::string>{"INFO [UpdaterInstall] updater install/restart requested",
                                      "INFO [UpdaterInstall] close all windows requested",
                                      "INFO [UpdaterInstall] close all windows completed",
                                      "INFO [UpdaterInstall] process exit requested",
                                      "ERROR [UpdaterInstall] forced exit fallback triggered"}))
            << child.out << child.err;
    }
}

TEST(UpdateRestart, TheRollbackExitIsAskedForNoSoonerThanItsDelay) {
    InstallApp t;
    // Taken before the task is spawned, so the measured time cannot be shorter than the task's own
    // delay.
    const auto started = std::chrono::steady_clock::now();
    // Detached, so the test watches for the exit request and does not wait for the task itself.
    t.runtime.spawn(rollback_delayed_exit_task(t.app)).detach();
    const auto deadline = started + 30s;
    // The 30 s bound keeps a task that never asks for the exit from hanging the test; the
    // assertion below then fails.
    while (t.exit_requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(t.exit_requests().empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    // The whole list is compared, so a second request or an exit code other than 0 fails.
    EXPECT_EQ(t.exit_requests(), std::vector<std::optional<int>>{0});
}

}  // namespace
}  // namespace ozmira_halvo::api::general_api
