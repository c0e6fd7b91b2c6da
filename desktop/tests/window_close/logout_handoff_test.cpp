// A logout's hand-off after Main's close, over the real shell and scripted backend and the real
// lifecycle: the shut-down's outcomes (its worker step scripted), Main that goes, lingers or
// survives its destroy, a session step that ends, overruns or turns stale, a Login that cannot be
// built, and the phase changing between the steps. Each path ends at Login (Idle) or with the
// program asked to end; none stops half-way. The hand-off runs with its own deadline and waits in
// virtual time: the runtime has no threads of its own, and its clock jumps to the next deadline
// whenever nothing is left to run, a blocking job or a call to the shell's main thread included.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "../common/virtual_time.hpp"
#include "close_app.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

using application_services::LifecyclePhase;
using application_services::TerminalNatsCleanup;
using application_services::TerminalWorkerCleanup;
using test_support::CloseApp;
using test_support::holds_within;
using namespace std::chrono_literals;

TerminalWorkerCleanup logout_workers(bool clean) {
    infra::adapters::WorkerShutdownReport report;
    report.stopped_workers = {"vkm:a"};
    if (!clean) {
        report.unresolved_workers.push_back(
            {"ctp:b",
             infra::adapters::WorkerTermination{infra::adapters::WorkerTermination::TimedOut{}}});
    }
    return {TerminalWorkerCleanup::Done{std::move(report)}};
}

// The runtime steps of a logout: the workers' stop gives `clean`, after `during` ran (or, with
// `hang`, never ends).
ShutdownRuntimeSteps logout_steps(bool clean, std::function<void()> during, bool hang = false) {
    ShutdownRuntimeSteps steps;
    auto never = [](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalWorkerCleanup> {
        ADD_FAILURE() << "an exit's step in a logout";
        co_return TerminalWorkerCleanup{TerminalWorkerCleanup::NoSupervisor{}};
    };
    steps.stop_workers_for_exit = never;
    steps.stop_workers_for_logout =
        [clean, during,
         hang](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalWorkerCleanup> {
        if (during) during();
        if (hang) co_await ozmira_shared::async::sleep_for(std::chrono::hours(1));
        co_return logout_workers(clean);
    };
    steps.stop_nats_for_exit =
        [](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalNatsCleanup> {
        ADD_FAILURE() << "the server stopped in a logout";
        co_return TerminalNatsCleanup{TerminalNatsCleanup::Done{}};
    };
    return steps;
}

struct Case {
    const char* name = "";
    bool workers_clean = true;
    // The workers' stop never ends.
    bool workers_hang = false;
    // Runs inside the worker step (a phase change mid-shutdown).
    std::function<void(CloseApp&)> during_shutdown = {};
    // Set before the task starts.
    std::function<void(CloseApp&)> arrange = {};
    // The session step; none: the default hand-over.
    std::function<boost::asio::awaitable<bool>(CloseApp&, std::uint64_t)> session = {};
    LifecyclePhase phase = LifecyclePhase::Idle;
    bool main_gone = false;
    bool login_shown = false;
    // The exit the program was asked for, if any (LO0002's comes three seconds after its report).
    std::optional<int> exit_code = std::nullopt;
    // The hand-off's own log lines after its shut-down's outcome, "LEVEL message".
    std::vector<std::string> lines = {};
};

constexpr const char* kCompletedLine =
    "INFO [WindowAPI] Graceful shutdown completed within timeout";
constexpr const char* kDestroyingMainLine =
    "WARN [WindowAPI] Main close did not complete promptly during logout; destroying it.";

// Every path of a logout's hand-off.
// NOLINTBEGIN(bugprone-suspicious-missing-comma): long lines split over two literals
std::vector<Case> handoff_cases() {
    return {
        {.name = "completed: Main closes, the session ends, Login is shown",
         .phase = LifecyclePhase::Idle,
         .main_gone = true,
         .login_shown = true,
         .lines = {kCompletedLine}},
        {.name = "workers not stopped cleanly: Main stays disabled, LO0002",
         .workers_clean = false,
         .phase = LifecyclePhase::Terminal,
         .main_gone = false,
         .login_shown = false,
         .exit_code = 1,
         .lines = {"ERROR [WindowAPI] Logout remains pending because broker-worker shutdown is "
                   "incomplete."}},
        {.name = "a session window outlives its destroy: Main stays disabled, LO0002",
         .arrange =
             [](CloseApp& t) {
                 t.hold_close("chart");
                 t.backend->fail("destroy_window", "chart", "stuck");
             },
         .phase = LifecyclePhase::Terminal,
         .main_gone = false,
         .login_shown = false,
         .exit_code = 1,
         .lines = {"ERROR [WindowAPI] Logout remains pending because a session window did not "
                   "close."}},
        {.name = "the shut-down overruns the deadline: LO0002",
         .workers_hang = true,
         .phase = LifecyclePhase::Terminal,
         .main_gone = false,
         .login_shown = false,
         .exit_code = 1,
         .lines = {"ERROR [WindowAPI] ⚠️ Graceful shutdown TIMED OUT after 10 seconds"}},
        {.name = "the exit claimed mid-shutdown: the logout is stale and leaves everything",
         .during_shutdown = [](CloseApp& t) { (void)t.lifecycle->claim_terminal_exit(); },
         .phase = LifecyclePhase::Terminal,
         .main_gone = false,
         .login_shown = false,
         .lines = {kCompletedLine,
                   "DEBUG [WindowAPI] Skipping stale logout handoff after terminal shutdown."}},
        {.name = "Main already gone: straight to the hand-over",
         .arrange = [](CloseApp& t) { ASSERT_TRUE(t.shell->destroy("main")); },
         .phase = LifecyclePhase::Idle,
         .main_gone = true,
         .login_shown = true,
         .lines = {kCompletedLine}},
        {.name = "Main lingers after its close: destroyed, then Login",
         .arrange = [](CloseApp& t) { t.hold_close("main"); },
         .phase = LifecyclePhase::Idle,
         .main_gone = true,
         .login_shown = true,
         .lines = {kCompletedLine, kDestroyingMainLine}},
        {.name = "Main survives its destroy: LO0002",
         .arrange =
             [](CloseApp& t) {
                 t.hold_close("main");
                 t.backend->fail("destroy_window", "main", "stuck");
             },
         .phase = LifecyclePhase::Terminal,
         .main_gone = false,
         .login_shown = false,
         .exit_code = 1,
         .lines = {kCompletedLine, kDestroyingMainLine}},
        {.name = "the session step overruns the deadline: escalated, LO0002",
         .session = [](CloseApp& t, std::uint64_t token) -> boost::asio::awaitable<bool> {
             (void)t.lifecycle->begin_handover(token);
             co_await ozmira_shared::async::sleep_for(std::chrono::hours(1));
             co_return true;
         },
         .phase = LifecyclePhase::Terminal,
         .main_gone = true,
         .login_shown = false,
         .exit_code = 1,
         .lines = {kCompletedLine,
                   "ERROR [WindowAPI] Logout finalization exceeded the graceful shutdown "
                   "deadline."}},
        {.name = "the session step finds the logout stale: nothing more",
         .session = [](CloseApp&, std::uint64_t) -> boost::asio::awaitable<bool> {
             co_return false;
         },
         .phase = LifecyclePhase::LogoutRunning,
         .main_gone = true,
         .login_shown = false,
         .lines = {kCompletedLine}},
        {.name = "Login cannot be built: escalated, LO0002",
         .arrange = [](CloseApp& t) { t.backend->fail("build_window", "login", "no display"); },
         .phase = LifecyclePhase::Terminal,
         .main_gone = true,
         .login_shown = false,
         .exit_code = 1,
         .lines = {kCompletedLine,
                   "ERROR [WindowAPI] Failed to create Login after logout. error=[WN0001] Window "
                   "login not found"}},
        {.name = "an exit asked during the hand-over: Login shown, then exit 0",
         .session = [](CloseApp& t, std::uint64_t token) -> boost::asio::awaitable<bool> {
             (void)t.lifecycle->begin_handover(token);
             (void)t.lifecycle->claim_terminal_exit();
             co_return true;
         },
         .phase = LifecyclePhase::Terminal,
         .main_gone = true,
         .login_shown = true,
         .exit_code = 0,
         .lines = {kCompletedLine}},
        {.name = "the hand-over turns stale before Login: Login is not built",
         .session = [](CloseApp& t, std::uint64_t token) -> boost::asio::awaitable<bool> {
             (void)t.lifecycle->begin_handover(token);
             (void)t.lifecycle->escalate_to_terminal(token);
             co_return true;
         },
         .phase = LifecyclePhase::Terminal,
         .main_gone = true,
         .login_shown = false,
         .lines = {kCompletedLine}},
    };
}
// NOLINTEND(bugprone-suspicious-missing-comma)

// A runtime without threads of its own whose clock jumps to the next deadline whenever nothing is
// left to run.
ozmira_shared::async::RuntimeOptions virtual_time() {
    auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
    clock->set_auto_advance(true);
    return {.worker_threads = 0, .blocking_threads = 2, .clock = clock};
}

// Main and a chart open, a logout begun: the case's hand-off with the program's deadline and
// waits, run to its end. False when it could not run.
bool run_handoff_case(CloseApp& t, const Case& c) {
    t.open("main");
    t.open("chart");
    if (!t.lifecycle->begin_logout()) return false;
    if (c.arrange) c.arrange(t);
    auto handoff = std::make_shared<LogoutSessionHandoff>();
    if (c.session) {
        handoff->set_finish_logout_handoff(
            [&t, session = c.session](platform::shell::AppHandle, std::uint64_t token) {
                return session(t, token);
            });
    }
    t.app.manage(handoff);
    std::function<void()> during;
    if (c.during_shutdown) during = [&t, f = c.during_shutdown] { f(t); };
    return static_cast<bool>(t.runtime.block_on(
        run_logout_handoff(t.app, "main", kHandoffDeadline, kHandoffCloseWait, true, true,
                           logout_steps(c.workers_clean, during, c.workers_hang))));
}

TEST(LogoutHandoff, EndsAtLoginOrEndsTheProgramOnEveryPath) {
    for (const auto& c : handoff_cases()) {
        SCOPED_TRACE(c.name);
        CloseApp t(virtual_time());
        ASSERT_TRUE(run_handoff_case(t, c));

        // The exits the program asked for with a code (the shell's own, when the last window
        // went, is not the task's), once the tasks left behind ran for `wait` of virtual time.
        auto asked_codes = [&](std::chrono::milliseconds wait) {
            (void)t.runtime.block_on(ozmira_shared::async::sleep_for(wait));
            t.drain_loop();
            std::vector<int> codes;
            for (const auto& code : t.exit_requests())
                if (code) codes.push_back(*code);
            return codes;
        };
        if (c.exit_code == 1) {
            // LO0002 was reported as the hand-off ended; the exit follows three seconds later.
            EXPECT_TRUE(asked_codes(kLogoutFailureExitDelay - 1ms).empty());
            EXPECT_EQ(asked_codes(1ms), std::vector<int>{1});
        } else if (c.exit_code) {
            EXPECT_EQ(asked_codes(0ms), std::vector<int>{*c.exit_code});
        } else {
            EXPECT_TRUE(asked_codes(1min).empty());
        }
        EXPECT_EQ(t.lifecycle->snapshot().phase, c.phase);
        EXPECT_EQ(!t.shell->has_window("main"), c.main_gone);
        auto login = t.backend->window("login");
        EXPECT_EQ(login && login->geometry.visible, c.login_shown);
        if (!c.main_gone && c.exit_code) {
            auto main = t.backend->window("main");
            ASSERT_TRUE(main);
            EXPECT_FALSE(main->geometry.enabled) << "Main left on screen without input";
        }
    }
}

// The hand-off's own lines on every path, from a child process (the logging is installed once
// per process): the cases above one after another, then a logout already stale at the start and
// an exit whose shut-down overruns its deadline.
TEST(LogoutHandoff, LogLines) {
    ozmira_test::ChildOptions options;
    options.env = {
        {"NO_COLOR", "1"},
        {"RUST_LOG", "info,ozmira_halvo::services::window_services::window_manager=debug"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            for (const auto& c : handoff_cases()) {
                CloseApp t(virtual_time());
                if (!run_handoff_case(t, c)) return 2;
                t.runtime.shutdown();
            }
            {
                CloseApp t(virtual_time());
                t.open("main");
                auto token = t.lifecycle->begin_logout();
                if (!token || !t.lifecycle->cancel_logout(*token)) return 3;
                if (!t.runtime.block_on(run_logout_handoff(t.app, "main", kHandoffDeadline,
                                                           kHandoffCloseWait, true, true,
                                                           logout_steps(true, {}))))
                    return 4;
                t.runtime.shutdown();
            }
            {
                CloseApp t(virtual_time());
                t.open("main");
                auto steps = logout_steps(true, {});
                steps.stop_workers_for_exit = [](platform::shell::AppHandle)
                    -> boost::asio::awaitable<TerminalWorkerCleanup> {
                    co_await ozmira_shared::async::sleep_for(std::chrono::hours(1));
                    co_return TerminalWorkerCleanup{TerminalWorkerCleanup::NoSupervisor{}};
                };
                if (!t.runtime.block_on(run_logout_handoff(t.app, "main", kHandoffDeadline,
                                                           kHandoffCloseWait, true, false,
                                                           std::move(steps))))
                    return 5;
                t.runtime.shutdown();
            }
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;

    std::vector<std::string> expected;
    for (const auto& c : handoff_cases())
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    // NOLINTBEGIN(bugprone-suspicious-missing-comma): long lines split over two literals
    expected.insert(expected.end(),
                    {"DEBUG [WindowAPI] Skipping stale logout shutdown task.",
                     "ERROR [WindowAPI] ⚠️ Graceful shutdown TIMED OUT after 10 seconds",
                     "INFO [WindowAPI] Requesting process exit after normal main-window "
                     "shutdown"});
    // NOLINTEND(bugprone-suspicious-missing-comma)
    // The hand-off's own lines, told apart from the shut-down's by their texts.
    const std::vector<std::string_view> marks = {
        "Skipping stale logout",         "Graceful shutdown completed within timeout",
        "Logout remains pending",        "Graceful shutdown TIMED OUT",
        "Requesting process exit after", "Main close did not complete promptly",
        "Logout finalization exceeded",  "Failed to create Login after logout"};
    std::vector<std::string> lines;
    const std::string log = child.out + child.err;
    std::size_t from = 0;
    while (from < log.size()) {
        auto end = log.find('\n', from);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(from, end - from);
        for (const auto mark : marks) {
            if (line.find(mark) == std::string::npos) continue;
            lines.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
            break;
        }
        from = end + 1;
    }
    EXPECT_EQ(lines, expected) << log;
}

TEST(LogoutHandoff, AStaleLogoutAtTheStartRunsNothing) {
    CloseApp t;
    t.open("main");
    auto token = t.lifecycle->begin_logout();
    ASSERT_TRUE(token);
    ASSERT_TRUE(t.lifecycle->cancel_logout(*token));
    bool ran = false;
    ASSERT_TRUE(t.runtime.block_on(run_logout_handoff(t.app, "main", 2s, 100ms, true, true,
                                                      logout_steps(true, [&] { ran = true; }))));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(t.shell->has_window("main"));
    EXPECT_EQ(t.lifecycle->snapshot().phase, LifecyclePhase::Idle);
}

// The settings are written once the Login window has closed, through the commit queue, and the
// close itself is not held up by the write.
TEST(LoginClose, WritesTheSettingsAfterLoginHasClosed) {
    CloseApp t;
    t.open("login");
    t.user_close("login");
    EXPECT_FALSE(t.shell->has_window("login"));
    EXPECT_TRUE(
        holds_within([&] { return std::filesystem::exists(t.config() / "settings.json"); }, 10s));
}

// The write after Login's close, in virtual time: committed, or given up when the commit's file
// work never answers within its 5 s (the close went through all the same). Each line is the
// task's own, from a child process, where the logging is installed once.
TEST(LoginClose, TheWriteIsLoggedWhetherItCommitsOrTimesOut) {
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "info"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            for (const bool held : {false, true}) {
                test_support::VirtualRuntime vt;
                auto jobs = std::make_shared<test_support::ManualExecutor>();
                services::settings_services::SettingsCommitOptions commits;
                if (held) commits.blocking = jobs;
                CloseApp t({.worker_threads = 0, .blocking_threads = 1, .clock = vt.clock},
                           std::move(commits));
                t.open("login");
                t.user_close("login");
                if (t.shell->has_window("login")) return 2;
                // Long enough for either ending; the clock jumps from one deadline to the next.
                if (!t.runtime.block_on(ozmira_shared::async::sleep_for(std::chrono::minutes(1))))
                    return 3;
                if (std::filesystem::exists(t.config() / "settings.json") == held) return 4;
                if (held && jobs->pending() != 1) return 5;
                t.runtime.shutdown();
            }
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    std::vector<std::string> lines;
    const std::string log = child.out + child.err;
    std::size_t from = 0;
    while (from < log.size()) {
        auto end = log.find('\n', from);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(from, end - from);
        if (line.find("after login close") != std::string::npos ||
            line.find("queue=settings_commit") != std::string::npos)
            lines.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
        from = end + 1;
    }
    // NOLINTBEGIN(bugprone-suspicious-missing-comma): long lines split over two literals
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "INFO ✅ SettingsState persisted after login close",
                         "WARN Request queue outcome unknown; refresh required "
                         "queue=settings_commit stage=reply timeout_ms=5000",
                         "ERROR ❌ Failed to persist SettingsState after login close: [IN0001] "
                         "Internal server error"}))
        << log;
    // NOLINTEND(bugprone-suspicious-missing-comma)
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
