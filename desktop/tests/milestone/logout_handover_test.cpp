// The end of a logout that something else interrupts, over the whole back end in this process with
// a real page: the session's hand-off is the program's own, held once it has run, so the test can
// act while the lifecycle is in the hand-over. A termination signal then is remembered and honoured
// after Login is shown (exit code 0); a hand-off that outlasts the logout's deadline ends the
// program with LO0002 pushed on "sys:error" and exit code 1 three seconds later, Login never shown.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "platform/shell/shell.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace sh = ozmira_halvo::platform::shell;
using ozmira_halvo::services::application_services::AppLifecycleCoordinator;
using ozmira_halvo::services::application_services::LifecyclePhase;

// What the held hand-off and the shell's events tell the test.
struct HandoverProbe {
    // The program's hand-off has run; the lifecycle is in the hand-over.
    std::atomic<bool> handed_over = false;
    // Lets the held hand-off answer.
    std::atomic<bool> release = false;
    // The program has handled a termination signal's exit request.
    std::atomic<bool> signal_handled = false;
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> lo0002_pushed;
};

// A run whose logout hand-off is the program's own, then held until released (or 60 s).
MilestoneOptions held_handover(const std::shared_ptr<HandoverProbe>& probe) {
    MilestoneOptions options;
    options.before_start_up = [probe](const sh::AppHandle& app) {
        auto handoff =
            std::make_shared<ozmira_halvo::services::window_services::LogoutSessionHandoff>();
        handoff->set_finish_logout_handoff(
            [probe](sh::AppHandle app, std::uint64_t token) -> boost::asio::awaitable<bool> {
                const bool handed =
                    co_await ozmira_halvo::services::auth_services::finish_logout_handoff(
                        std::move(app), token);
                probe->handed_over = true;
                const auto limit = std::chrono::steady_clock::now() + 60s;
                while (!probe->release && std::chrono::steady_clock::now() < limit)
                    co_await ozmira_shared::async::sleep_for(20ms);
                co_return handed;
            });
        app.manage(std::move(handoff));
    };
    options.run_event_tap = [probe](const sh::RunEvent& event) {
        if (event.kind == sh::RunEvent::Kind::ExitRequested && event.from_signal)
            probe->signal_handled = true;
    };
    options.push_tap = [probe](std::string_view event, std::string_view json) {
        if (event != "sys:error" || json.find("LO0002") == std::string_view::npos) return;
        std::lock_guard lock(probe->mutex);
        if (!probe->lo0002_pushed) probe->lo0002_pushed = std::chrono::steady_clock::now();
    };
    return options;
}

// Signs `user` in, then starts the logout from Main's page; what went wrong, or empty.
std::string sign_in_and_log_out(MilestoneRun& run, const std::string& user) {
    if (auto failed = sign_in_to_main(run, user); !failed.empty()) return failed;
    std::string reply;
    const bool answered = ozmira_desktop_test::eventually(
        [&] {
            auto answer = run.in_window("main", R"(async () => {
                for (let tries = 0; tries < 400 && !window.__OZMIRA_SHELL__; tries++)
                    await new Promise((r) => setTimeout(r, 25))
                return { reply: JSON.stringify(await window.__OZMIRA_SHELL__.invoke('logout', {})) }
            })",
                                        30s);
            if (answer) reply = answer->at("reply");
            return answer.has_value();
        },
        90s);
    if (!answered) return "the logout was never answered";
    if (reply != R"({"result":"success"})") return "the logout was refused: " + reply;
    return {};
}

TEST(LogoutHandover, ATerminationSignalDuringTheHandOverEndsTheProgramWithZeroOnceLoginIsShown) {
    auto probe = std::make_shared<HandoverProbe>();
    MilestoneRun run(held_handover(probe));
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    auto lifecycle = run.app().state<AppLifecycleCoordinator>();
    ASSERT_EQ(sign_in_and_log_out(run, "trader five"), "");

    ASSERT_TRUE(ozmira_desktop_test::eventually([&] { return probe->handed_over.load(); }, 60s));
    EXPECT_EQ(lifecycle->snapshot().phase, LifecyclePhase::LogoutHandover);
    // The shell takes the signal on its own thread while the hand-over runs.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(ozmira_desktop_test::eventually([&] { return probe->signal_handled.load(); }, 30s));
    EXPECT_FALSE(run.wait_exit(0ms)) << "the exit waits for the hand-over";
    EXPECT_EQ(run.windows_built("login"), 1U);

    probe->release = true;
    EXPECT_EQ(run.wait_exit(60s), 0);
    EXPECT_EQ(run.windows_built("login"), 2U) << "Login is shown before the program ends";
    EXPECT_EQ(lifecycle->snapshot().phase, LifecyclePhase::Terminal);
    EXPECT_FALSE(run.app().state<ozmira_halvo::state::auth_state::SessionState>()->snapshot());
}

TEST(LogoutHandover, AHandOffPastTheDeadlinePushesLO0002AndExitsWithOneThreeSecondsLater) {
    auto probe = std::make_shared<HandoverProbe>();
    MilestoneRun run(held_handover(probe));
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    auto lifecycle = run.app().state<AppLifecycleCoordinator>();
    ASSERT_EQ(sign_in_and_log_out(run, "trader six"), "");

    // Never released: the logout's 10 s deadline passes inside the hand-off.
    ASSERT_TRUE(ozmira_desktop_test::eventually([&] { return probe->handed_over.load(); }, 60s));
    const auto code = run.wait_exit(60s);
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(code, 1);
    std::optional<std::chrono::steady_clock::time_point> pushed;
    {
        std::lock_guard lock(probe->mutex);
        pushed = probe->lo0002_pushed;
    }
    ASSERT_TRUE(pushed) << "no LO0002 on sys:error";
    EXPECT_GE(ended - *pushed, 3s) << "the program ends three seconds after saying so";
    EXPECT_EQ(run.windows_built("login"), 1U) << "Login is never shown";
    EXPECT_EQ(lifecycle->snapshot().phase, LifecyclePhase::Terminal);
}

}  // namespace
}  // namespace ozmira_milestone_test
