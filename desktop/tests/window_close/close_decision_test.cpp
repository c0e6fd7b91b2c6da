// The close of every window on the real shell over the scripted backend: who is refused, who is
// asked, what each close leaves behind; the exit confirmed from Main's page and the hand-off it
// starts; the window operations of a logout; the windows shown in stacking order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "close_app.hpp"
#include "ozmira_shared/async/clock.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

namespace async = ozmira_shared::async;
using application_services::LifecyclePhase;
using test_support::CloseApp;
using test_support::holds_within;
using namespace std::chrono_literals;

// Counted as a substring of the texts handed to a page, so it must stay the exact event name.
constexpr const char* kCloseRequested = "frontend:window:close-requested";

enum class Lifecycle { idle, logout, handover };

// Each stage builds on the one before: a hand-over needs a logout begun and its run started, all
// with the same token. A failed ASSERT in here leaves only this helper, and the calling test goes
// on.
void enter(CloseApp& t, Lifecycle lifecycle) {
    if (lifecycle == Lifecycle::idle) return;
    auto token = t.lifecycle->begin_logout();
    ASSERT_TRUE(token);
    if (lifecycle == Lifecycle::handover) {
        ASSERT_TRUE(t.lifecycle->start_logout_run(*token));
        ASSERT_TRUE(t.lifecycle->begin_handover(*token));
    }
}

TEST(WindowCloseDecision, EachWindowAndStateClosesOrIsRefusedAsItShould) {
    struct Case {
        const char* name;
        const char* label;
        Lifecycle lifecycle;
        bool closing_mark, approved, page_ended;
        bool closes;
        std::size_t confirmations;  // asked of Main's page
        bool approved_after;
    };
    // The program's closing mark outranks the rest: with it even Main goes during a logout, and
    // its approval is withdrawn. Without the mark Main never closes directly: idle and unapproved
    // it asks its page, approved it is refused silently, and during a logout it is refused without
    // a question but ends up approved. Login is held back only in the hand-over, not in the logout
    // before it.
    const Case cases[] = {
        {"a pop-up closes", "popup", Lifecycle::idle, false, false, false, true, 0, false},
        {"a pop-up closes during a logout, its approval revoked", "popup", Lifecycle::logout, false,
         true, false, true, 0, false},
        {"a pop-up the program closes goes", "popup", Lifecycle::idle, true, true, false, true, 0,
         false},
        {"Main asks its page first", "main", Lifecycle::idle, false, false, false, false, 1, false},
        {"Main after a confirmed exit is a duplicate", "main", Lifecycle::idle, false, true, false,
         false, 0, true},
        {"Main during a logout starts its shut-down", "main", Lifecycle::logout, false, false,
         false, false, 0, true},
        {"Main during a logout, a second time", "main", Lifecycle::logout, false, true, false,
         false, 0, true},
        {"Main the program closes goes", "main", Lifecycle::logout, true, true, false, true, 0,
         false},
        {"Login during a hand-over stays", "login", Lifecycle::handover, false, false, false, false,
         0, false},
        {"Login at any other time closes", "login", Lifecycle::logout, false, false, false, true, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseApp t;
        t.open(c.label);
        // Main is open in every case, since `delivered_with` returns 0 for a missing window too;
        // an expected count of 0 then really means that its page was not asked.
        if (std::string(c.label) != "main") t.open("main");
        enter(t, c.lifecycle);
        if (c.closing_mark) t.runtime_registry->note_closing_window(c.label);
        if (c.approved) (void)t.runtime_registry->allow_close(c.label);
        if (c.page_ended) t.runtime_registry->note_page_process_ended(c.label);

        t.user_close(c.label);
        EXPECT_EQ(!t.shell->has_window(c.label), c.closes);
        EXPECT_EQ(t.delivered_with("main", kCloseRequested), c.confirmations);
        EXPECT_EQ(t.runtime_registry->is_close_allowed(c.label), c.approved_after);
        // Taking a mark removes it and tells whether there was one, so false in the marked cases
        // shows that the close itself used it up.
        EXPECT_FALSE(t.runtime_registry->take_closing_window(c.label))
            << "a close mark is consumed by the close it let through";
    }
}

// Asking leaves nothing behind that would silence the next close: two closes give two questions,
// the failed delivery adds none, and the close after it makes three. The phase stays Idle
// throughout, because only a confirmation starts the exit.
TEST(WindowCloseDecision, MainIsAskedOnEveryCloseUntilConfirmedAndAFailedAskStaysRefused) {
    CloseApp t;
    t.open("main");
    t.user_close("main");
    t.user_close("main");
    EXPECT_EQ(t.delivered_with("main", kCloseRequested), 2u);
    EXPECT_EQ(t.delivered_with("main", "main-window-close-requested"), 2u);

    // A question that cannot be delivered must not let the window go: the close stays refused
    // although nobody was asked.
    t.backend->fail("deliver", "main", "the page is gone");
    t.user_close("main");
    EXPECT_TRUE(t.shell->has_window("main"));
    t.backend->clear_failure("deliver", "main");
    t.user_close("main");
    EXPECT_EQ(t.delivered_with("main", kCloseRequested), 3u) << "the next close asks again";
    EXPECT_EQ(t.lifecycle->snapshot().phase, LifecyclePhase::Idle);
}

TEST(WindowCloseDecision, APopUpClosedByTheUserReleasesItsWindowStateButNotDuringALogout) {
    for (const bool logout : {false, true}) {
        SCOPED_TRACE(logout ? "during a logout" : "no logout");
        CloseApp t;
        std::vector<std::string> cleaned;
        // The callback may run on another thread than the test, so the list is locked on both
        // sides.
        std::mutex cleaned_mutex;
        t.persists->set_panel_snapshots_for_window(
            [&](const platform::shell::AppHandle&, const std::string& label) {
                std::lock_guard lock(cleaned_mutex);
                cleaned.push_back(label);
            });
        t.open("main");
        t.open("popup");
        if (logout) enter(t, Lifecycle::logout);
        t.user_close("popup");
        EXPECT_FALSE(t.shell->has_window("popup"));
        // The window's generation is dropped with or without a logout; only the call that cleans
        // up its snapshots is left out during one.
        EXPECT_FALSE(t.runtime_registry->live_window_generation("popup"));
        std::lock_guard lock(cleaned_mutex);
        EXPECT_EQ(cleaned, logout ? std::vector<std::string>{} : std::vector<std::string>{"popup"});
    }
}

TEST(WindowCloseDecision, ConfirmedExitShutsDownClosesTheOtherWindowsAndAsksToExit) {
    CloseApp t;
    for (const char* label : {"main", "login", "chart", "popup"}) t.open(label);
    // Only Main's own label can confirm the exit; from another window the call is refused and the
    // phase does not move.
    EXPECT_FALSE(confirm_main_window_close(t.app, "popup"));
    EXPECT_EQ(t.lifecycle->snapshot().phase, LifecyclePhase::Idle);

    t.user_close("main");
    // The first confirmation moves the phase to Terminal before it returns, so a second one is
    // refused and cannot start another hand-off.
    ASSERT_TRUE(t.on_loop([&] { return confirm_main_window_close(t.app, "main"); }));
    EXPECT_EQ(t.lifecycle->snapshot().phase, LifecyclePhase::Terminal);
    EXPECT_FALSE(t.on_loop([&] { return confirm_main_window_close(t.app, "main"); }));
    // Until the hand-off is done, Main stays, and is not asked again.
    t.user_close("main");
    EXPECT_TRUE(t.shell->has_window("main"));

    // The hand-off runs on its own after the confirmation, so the test waits for its last visible
    // step, the exit request. What is checked below must already be done by then.
    ASSERT_TRUE(holds_within([&] { return !t.exit_requests().empty(); }, 20s));
    // One request with code 0; a second request would make the list longer and fail here.
    EXPECT_EQ(t.exit_requests(), (std::vector<std::optional<int>>{0}));
    EXPECT_FALSE(t.shell->has_window("chart"));
    EXPECT_FALSE(t.shell->has_window("popup"));
    // Login and Main are not among the windows the hand-off closes; they are still there when the
    // exit is asked for.
    EXPECT_TRUE(t.shell->has_window("login"));
    EXPECT_TRUE(t.shell->has_window("main"));
    EXPECT_TRUE(std::filesystem::exists(t.workspace_file()));
    EXPECT_TRUE(std::filesystem::exists(t.config() / "settings.json"));
    // The single question comes from the close before the confirmation; the one made during the
    // hand-off added none.
    EXPECT_EQ(t.delivered_with("main", kCloseRequested), 1u);
    EXPECT_TRUE(t.persists->written_by_handoff());
}

TEST(WindowCloseDecision, MainWhosePageEndedExitsAsIfConfirmed) {
    CloseApp t;
    t.open("main");
    t.open("popup");
    t.backend->end_page_process("main");
    // Lets the loop handle the end of the page process first, so that the close is decided with
    // that already known.
    t.drain_loop();
    // A page that has ended cannot confirm anything, so this close alone does what question and
    // confirmation do together.
    t.user_close("main");
    EXPECT_EQ(t.delivered_with("main", kCloseRequested), 0u);
    EXPECT_EQ(t.lifecycle->snapshot().phase, LifecyclePhase::Terminal);
    ASSERT_TRUE(holds_within([&] { return !t.exit_requests().empty(); }, 20s));
    EXPECT_FALSE(t.shell->has_window("popup"));

    // A page that mounted again answers for itself once more.
    CloseApp reloaded;
    reloaded.open("main");
    reloaded.backend->end_page_process("main");
    reloaded.drain_loop();
    // Showing the window by its label clears the note that its page had ended, so the next close
    // is a question again and the phase stays Idle.
    ASSERT_TRUE(show_window_by_label(reloaded.app, dtos::window_dtos::WindowLabelRequest{"main"}));
    reloaded.user_close("main");
    EXPECT_EQ(reloaded.delivered_with("main", kCloseRequested), 1u);
    EXPECT_EQ(reloaded.lifecycle->snapshot().phase, LifecyclePhase::Idle);
}

TEST(LogoutWindows, FinalCloseMarksTheWindowEvenForAStaleToken) {
    CloseApp t;
    t.open("main");
    (void)t.runtime_registry->allow_close("main");
    // No logout has begun, so 77 matches no token. The call closes nothing and returns true, yet
    // it has already withdrawn the approval and set the closing mark.
    EXPECT_TRUE(final_logout_close(t.app, "main", 77));
    EXPECT_FALSE(t.runtime_registry->is_close_allowed("main"));
    // This check also consumes the mark, so the call with the valid token below has to set its
    // own. Without one, Main's close during a logout would be refused.
    EXPECT_TRUE(t.runtime_registry->take_closing_window("main"));
    EXPECT_TRUE(t.shell->has_window("main"));

    auto token = t.lifecycle->begin_logout();
    ASSERT_TRUE(token);
    EXPECT_FALSE(final_logout_close(t.app, "main", *token));
    t.drain_loop();
    EXPECT_FALSE(t.shell->has_window("main")) << "its close passed as the program's own";
    EXPECT_FALSE(final_logout_close(t.app, "main", *token)) << "no window left to close";
}

TEST(LogoutWindows, CloseMainForLogoutAndDisableMain) {
    CloseApp t;
    // Without a Main window there is nothing to wait for, and the answer is true at once.
    auto none = close_main_for_logout(t.app);
    ASSERT_TRUE(none);
    EXPECT_TRUE(*none);
    t.open("main");
    disable_main_for_logout(t.app);
    EXPECT_FALSE(t.backend->window("main")->geometry.enabled);
    auto token = t.lifecycle->begin_logout();
    ASSERT_TRUE(token);
    // The answer is false because the window still stands. No closing mark is set on this path, so
    // the close is decided like a user's during a logout: refused, with the approval granted.
    auto asked = close_main_for_logout(t.app);
    ASSERT_TRUE(asked);
    EXPECT_FALSE(*asked);
    t.drain_loop();
    // Refused by the close decision: the logout's shut-down now owns Main's close.
    EXPECT_TRUE(t.shell->has_window("main"));
    EXPECT_TRUE(t.runtime_registry->is_close_allowed("main"));
}

TEST(LogoutWindows, LoginOpensOnlyWhileItsHandOverLasts) {
    struct Case {
        const char* name;
        bool end_during_build;
        bool opened;
    };
    for (const Case c : {Case{"the hand-over lasts", false, true},
                         Case{"the hand-over ends while Login is built", true, false}}) {
        SCOPED_TRACE(c.name);
        CloseApp t;
        t.open("main");
        ASSERT_TRUE(t.shell->show("main"));
        auto token = t.lifecycle->begin_logout();
        ASSERT_TRUE(token);
        // Too early is not an error: the call succeeds and answers false.
        auto early = open_login_window(t.app, *token);
        ASSERT_TRUE(early);
        EXPECT_FALSE(*early) << "not yet in the hand-over";
        ASSERT_TRUE(t.lifecycle->start_logout_run(*token));
        ASSERT_TRUE(t.lifecycle->begin_handover(*token));
        if (c.end_during_build) {
            // Runs when the window is about to be built, after the hand-over was found to be open.
            // A check made only before the build would miss this end and show Login anyway.
            t.backend->before_next("build_window",
                                   [&] { (void)t.lifecycle->finish_handover(*token); });
        }
        auto opened = open_login_window(t.app, *token);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, c.opened);
        // The window exists in both cases; what the lost hand-over prevents is showing it.
        ASSERT_TRUE(t.shell->has_window("login"));
        EXPECT_EQ(t.backend->window("login")->geometry.visible, c.opened);
    }
}

TEST(LogoutWindows, AnIrreversibleFailureTellsTheUserAndExitsWithOneThreeSecondsLater) {
    // A virtual clock lets the test step to either side of the three seconds without waiting for
    // them.
    auto clock = std::make_shared<async::VirtualClock>();
    CloseApp t({.worker_threads = 2, .blocking_threads = 2, .clock = clock});
    t.open("main");
    auto token = t.lifecycle->begin_logout();
    ASSERT_TRUE(token);
    ASSERT_TRUE(t.lifecycle->start_logout_run(*token));
    ASSERT_TRUE(t.lifecycle->begin_handover(*token));

    // A token that is not the current one changes nothing, so a late call from another logout
    // cannot end this hand-over.
    abort_logout_handover(t.app, *token + 1, ShutdownOutcome::TimedOut);
    EXPECT_EQ(t.lifecycle->snapshot().phase, LifecyclePhase::LogoutHandover) << "another token";
    // During the hand-over the exit is remembered, not run.
    abort_irreversible_logout(t.app, ShutdownOutcome::WindowCleanupIncomplete);
    EXPECT_FALSE(t.backend->window("main")->geometry.enabled);
    EXPECT_EQ(t.lifecycle->snapshot().phase, LifecyclePhase::LogoutHandover);

    abort_logout_handover(t.app, *token, ShutdownOutcome::WindowCleanupIncomplete);
    EXPECT_EQ(t.lifecycle->snapshot().phase, LifecyclePhase::Terminal);
    ASSERT_TRUE(holds_within([&] { return t.delivered_with("main", "LO0002") == 1; }, 10s));
    // The delay must already be running before time moves: an advance made earlier would not count
    // towards it, and the exit would come later than expected.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // One millisecond short of 3000. The loop is drained afterwards so that an exit requested too
    // early would be seen.
    clock->advance(2999ms);
    t.drain_loop();
    EXPECT_TRUE(t.exit_requests().empty());
    clock->advance(1ms);
    ASSERT_TRUE(holds_within([&] { return !t.exit_requests().empty(); }, 10s));
    // One request with code 1, although the failure was reported twice.
    EXPECT_EQ(t.exit_requests(), (std::vector<std::optional<int>>{1}));
}

TEST(WindowVisibility, WindowsBecomeVisibleInStackingOrder) {
    struct Step {
        const char* label;
        bool allow_login;
        std::vector<std::string> visible_after;  // in order of position
        std::vector<std::string> pending_after;
    };
    struct Case {
        const char* name;
        std::vector<std::string> open;  // from the back
        std::vector<std::string> shown_before, pending_before;
        bool logout;
        std::vector<Step> steps;
    };
    // A window is shown only when those below it are visible or waiting; otherwise it goes on the
    // pending list. In the first case "c" and then "b" wait, and "a" brings up all three. In the
    // third, "d" waits because "b" and "c" are neither; showing "b" still leaves "c" as a gap, so
    // "d" goes on waiting. A Login that is not allowed is neither shown nor made pending.
    const Case cases[] = {
        {"the windows wait for the bottom one, which brings them up in order",
         {"a", "b", "c"},
         {},
         {},
         false,
         {{"c", false, {}, {"c"}},
          {"b", false, {}, {"b", "c"}},
          {"a", false, {"a", "b", "c"}, {}}}},
        {"a window is shown at once when every other one is visible or waiting",
         {"a", "b", "c"},
         {"a"},
         {"b"},
         false,
         {{"c", false, {"a", "b", "c"}, {}}}},
        {"a window waits for the gap below it",
         {"a", "b", "c", "d"},
         {"a"},
         {},
         false,
         {{"d", false, {"a"}, {"d"}}, {"b", false, {"a", "b"}, {"d"}}}},
        {"a visible window leaves the pending list without a second show",
         {"a", "b"},
         {"a", "b"},
         {"b"},
         false,
         {{"b", false, {"a", "b"}, {}}}},
        {"Login stays hidden during a logout unless allowed",
         {"main", "login"},
         {"main"},
         {},
         true,
         {{"login", false, {"main"}, {}}, {"login", true, {"main", "login"}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseApp t;
        // Each window opens on top of the order, so the list runs from the back to the front.
        for (const auto& label : c.open) t.open(label);
        for (const auto& label : c.shown_before) ASSERT_TRUE(t.shell->show(label));
        for (const auto& label : c.pending_before) t.order->upsert_pending(*t.order->entry(label));
        if (c.logout) enter(t, Lifecycle::logout);
        // The steps of a case share one application, so each starts from the visible and pending
        // windows the last one left.
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.label);
            ASSERT_TRUE(apply_window_order(t.app, step.label, step.allow_login));
            std::vector<std::string> visible;
            // Walks the order by position but takes visibility from the backend, so the comparison
            // covers both which windows show and how they are stacked.
            for (const auto& e : t.order->entries_by_z()) {
                auto w = t.backend->window(e.label);
                if (w && w->geometry.visible) visible.push_back(e.label);
            }
            EXPECT_EQ(visible, step.visible_after);
            std::vector<std::string> pending;
            for (const auto& e : t.order->pending_by_z()) pending.push_back(e.label);
            EXPECT_EQ(pending, step.pending_after);
        }
    }
}

TEST(WindowVisibility, AFailedShowIsAnErrorAndAnUnknownLabelShowsNothing) {
    CloseApp t;
    t.open("a");
    // A label without a window is no error.
    EXPECT_TRUE(apply_window_order(t.app, "nobody", false));
    t.backend->fail("show", "a", "the toolkit refused");
    auto shown = apply_window_order(t.app, "a", false);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().error_code, "WN0003");
    // A window whose show failed is not kept as pending; the caller gets the error instead.
    EXPECT_TRUE(t.order->pending_snapshot().empty());
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
