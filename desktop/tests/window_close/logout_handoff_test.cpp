// A logout's hand-off after Main's close, over the real shell and scripted backend and the real
// lifecycle: the shut-down's outcomes (its worker step scripted), Main that goes, lingers or
// survives its destroy, a session step that ends, overruns or turns stale, a Login that cannot be
// built, and the phase changing between the steps. Each path ends at Login (Idle) or with the
// program asked to end; none stops half-way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "close_app.hpp"
#include "ozmira_shared/async/clock.hpp"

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

// The runtime steps of a logout: the workers' stop gives `clean`, after `during` ran.
ShutdownRuntimeSteps logout_steps(bool clean, std::function<void()> during) {
    ShutdownRuntimeSteps steps;
    auto never = [](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalWorkerCleanup> {
        ADD_FAILURE() << "an exit's step in a logout";
        co_return TerminalWorkerCleanup{TerminalWorkerCleanup::NoSupervisor{}};
    };
    steps.stop_workers_for_exit = never;
    steps.stop_workers_for_logout =
        [clean,
         during](platform::shell::AppHandle) -> boost::asio::awaitable<TerminalWorkerCleanup> {
        if (during) during();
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
};

TEST(LogoutHandoff, EndsAtLoginOrEndsTheProgramOnEveryPath) {
    const std::vector<Case> cases = {
        {.name = "completed: Main closes, the session ends, Login is shown",
         .phase = LifecyclePhase::Idle,
         .main_gone = true,
         .login_shown = true},
        {.name = "workers not stopped cleanly: Main stays disabled, LO0002",
         .workers_clean = false,
         .phase = LifecyclePhase::Terminal,
         .main_gone = false,
         .login_shown = false,
         .exit_code = 1},
        {.name = "the exit claimed mid-shutdown: the logout is stale and leaves everything",
         .during_shutdown = [](CloseApp& t) { (void)t.lifecycle->claim_terminal_exit(); },
         .phase = LifecyclePhase::Terminal,
         .main_gone = false,
         .login_shown = false},
        {.name = "Main already gone: straight to the hand-over",
         .arrange = [](CloseApp& t) { ASSERT_TRUE(t.shell->destroy("main")); },
         .phase = LifecyclePhase::Idle,
         .main_gone = true,
         .login_shown = true},
        {.name = "Main lingers after its close: destroyed, then Login",
         .arrange = [](CloseApp& t) { t.hold_close("main"); },
         .phase = LifecyclePhase::Idle,
         .main_gone = true,
         .login_shown = true},
        {.name = "Main survives its destroy: LO0002",
         .arrange =
             [](CloseApp& t) {
                 t.hold_close("main");
                 t.backend->fail("destroy_window", "main", "stuck");
             },
         .phase = LifecyclePhase::Terminal,
         .main_gone = false,
         .login_shown = false,
         .exit_code = 1},
        {.name = "the session step overruns the deadline: escalated, LO0002",
         .session = [](CloseApp& t, std::uint64_t token) -> boost::asio::awaitable<bool> {
             (void)t.lifecycle->begin_handover(token);
             co_await ozmira_shared::async::sleep_for(std::chrono::hours(1));
             co_return true;
         },
         .phase = LifecyclePhase::Terminal,
         .main_gone = true,
         .login_shown = false,
         .exit_code = 1},
        {.name = "the session step finds the logout stale: nothing more",
         .session = [](CloseApp&, std::uint64_t) -> boost::asio::awaitable<bool> {
             co_return false;
         },
         .phase = LifecyclePhase::LogoutRunning,
         .main_gone = true,
         .login_shown = false},
        {.name = "Login cannot be built: escalated, LO0002",
         .arrange = [](CloseApp& t) { t.backend->fail("build_window", "login", "no display"); },
         .phase = LifecyclePhase::Terminal,
         .main_gone = true,
         .login_shown = false,
         .exit_code = 1},
        {.name = "an exit asked during the hand-over: Login shown, then exit 0",
         .session = [](CloseApp& t, std::uint64_t token) -> boost::asio::awaitable<bool> {
             (void)t.lifecycle->begin_handover(token);
             (void)t.lifecycle->claim_terminal_exit();
             co_return true;
         },
         .phase = LifecyclePhase::Terminal,
         .main_gone = true,
         .login_shown = true,
         .exit_code = 0},
        {.name = "the hand-over turns stale before Login: Login is not built",
         .session = [](CloseApp& t, std::uint64_t token) -> boost::asio::awaitable<bool> {
             (void)t.lifecycle->begin_handover(token);
             (void)t.lifecycle->escalate_to_terminal(token);
             co_return true;
         },
         .phase = LifecyclePhase::Terminal,
         .main_gone = true,
         .login_shown = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseApp t;
        t.open("main");
        t.open("chart");
        auto token = t.lifecycle->begin_logout();
        ASSERT_TRUE(token);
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

        ASSERT_TRUE(t.runtime.block_on(run_logout_handoff(t.app, "main", 2s, 100ms, true, true,
                                                          logout_steps(c.workers_clean, during))));

        // The exits the program asked for with a code (the shell's own, when the last window
        // went, is not the task's).
        auto asked_codes = [&] {
            std::vector<int> codes;
            for (const auto& code : t.exit_requests())
                if (code) codes.push_back(*code);
            return codes;
        };
        if (c.exit_code) {
            EXPECT_TRUE(holds_within([&] { return !asked_codes().empty(); }, 10s));
            EXPECT_EQ(asked_codes(), std::vector<int>{*c.exit_code});
        } else {
            t.drain_loop();
            EXPECT_TRUE(asked_codes().empty());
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

}  // namespace
}  // namespace ozmira_halvo::services::window_services
