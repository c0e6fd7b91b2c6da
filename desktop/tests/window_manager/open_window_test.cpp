// The page's own windows through "open_window": the job handed to the shell's main thread, every
// way it can fail and what each leaves behind, and the 5 s fallback that shows a window whose page
// never showed it (on the runtime's clock, moved by the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/window_api/window_manage_api.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/window_manager.hpp"
#include "window_app.hpp"

namespace ozmira_halvo::api::window_api {
namespace {
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
using namespace std::chrono_literals;
using test_support::holds_within;
using test_support::WindowApp;

using Opened = ozmira_shared::Result<dtos::window_dtos::OpenWindowResponse>;

// A bad JSON text is recorded as a non-fatal failure and a default request comes back, so the
// calling test runs on. The streamed message is evaluated only when the expectation fails, which
// is why `read.error()` is not touched on a good read.
dtos::window_dtos::OpenWindowRequest open_request(std::string_view json) {
    auto read = codec::read_text<dtos::window_dtos::OpenWindowRequest>(json);
    EXPECT_TRUE(read) << read.error().text();
    return read ? std::move(*read) : dtos::window_dtos::OpenWindowRequest{};
}

// Gives nullopt both for a success and for an error without a "detail" field, so comparing the
// result with a string fails in either case.
std::optional<std::string> detail_of(const Opened& opened) {
    if (opened) return std::nullopt;
    for (const auto& field : opened.error().error_fields)
        if (field.key == "detail") return field.value;
    return std::nullopt;
}

// An application whose runtime sleeps on a clock the test moves.
struct OpenWindowFixture {
    // Must stay declared before `test`: members are initialised in declaration order, and the
    // initialiser of `test` copies this pointer into the runtime's options.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    WindowApp test{{.worker_threads = 2, .blocking_threads = 1, .clock = clock}};

    // Parses on the caller's thread, then blocks on the command in a thread of its own, leaving
    // the test free to release a held loop meanwhile. A future from `std::async` waits in its
    // destructor, so a held loop has to be released before the returned future goes out of scope.
    std::future<Opened> open(std::string_view json) {
        auto request = open_request(json);
        return std::async(std::launch::async, [this, request]() mutable {
            auto answer = test.runtime.block_on(open_window(test.app, std::move(request)));
            if (!answer) {
                ADD_FAILURE() << "the command's task did not finish";
                return Opened(ozmira_shared::Err(ozmira_shared::error::ApiError{}));
            }
            return std::move(*answer);
        });
    }
    Opened open_now(std::string_view json) { return open(json).get(); }

    // False for a hidden window and also for a label the backend does not know, so a false answer
    // alone does not show that the window exists.
    bool visible(const std::string& label) const {
        auto window = test.backend->window(label);
        return window && window->geometry.visible;
    }

    // Holds the loop in a job of its own until `release` is set; the jobs posted meanwhile queue.
    std::promise<void> release;
    // Usable once per fixture, because `get_future` throws on a second call. `then` runs on the
    // loop's thread after the release and ahead of the jobs queued behind it. If a test ends
    // without setting `release`, that promise is destroyed before `test` (reverse declaration
    // order), which wakes the wait so that the loop's thread can be joined.
    void hold_loop(std::function<void()> then = {}) {
        auto released = release.get_future().share();
        test.shell->post([released, then = std::move(then)] {
            released.wait();
            if (then) then();
        });
        // An empty queue means the loop has taken the holding job out, so later counts cover just
        // the jobs posted after it.
        ASSERT_TRUE(holds_within([&] { return test.backend->queued_jobs() == 0; }, 10s));
    }
};

TEST(OpenWindow, OpensTheWindowHiddenAndShowsItAfterFiveSecondsWhenThePageNeverDoes) {
    OpenWindowFixture f;
    auto opened = f.open_now(R"({"label":"popup-1","url":"/popup"})");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->label, "popup-1");
    EXPECT_FALSE(f.visible("popup-1"));
    // The fallback falls asleep on a runtime thread, perhaps after the answer has arrived. A sleep
    // begun after the advance would count its 5 s from the moved time and still be pending at the
    // checks.
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    f.clock->advance(4999ms);
    // Runs an empty job behind whatever is already posted, so a show queued too early would have
    // taken effect before the check. At 4999 ms the window must be hidden; one more millisecond
    // makes the full 5000.
    f.test.drain_loop();
    EXPECT_FALSE(f.visible("popup-1"));
    f.clock->advance(1ms);
    EXPECT_TRUE(holds_within([&] { return f.visible("popup-1"); }, 10s));
}

// What the fallback finds when its 5 s are up, and whether it shows the window.
TEST(OpenWindow, TheFallbackShowsOnlyAWindowThatIsStillThereAndNotVisible) {
    struct Case {
        const char* name;
        std::function<void(OpenWindowFixture&)> meanwhile;
        // The last call the fallback makes.
        std::string last_call;
        bool shown_by_fallback;
    };
    const std::vector<Case> cases = {
        {"shown by its page in time",
         [](OpenWindowFixture& f) {
             ASSERT_TRUE(f.test.on_loop([&] {
                 return services::window_services::show_window_by_label(f.test.app, {"w"});
             }));
         },
         "geometry:w", false},
        {"closed", [](OpenWindowFixture& f) { (void)f.test.shell->destroy("w"); }, "has_window:w",
         false},
        // A visibility question that fails counts as not visible.
        {"visibility unknown",
         [](OpenWindowFixture& f) { f.test.backend->fail("geometry", "w", "no answer"); }, "show:w",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWindowFixture f;
        ASSERT_TRUE(f.open_now(R"({"label":"w"})"));
        ASSERT_TRUE(f.clock->wait_for_sleepers(1));
        c.meanwhile(f);
        // Counted after `meanwhile`, so that the page's own show in the first case is not taken
        // for the fallback's.
        const auto before = f.test.backend->calls().size();
        f.clock->advance(5s);
        ASSERT_TRUE(holds_within(
            [&] {
                const auto calls = f.test.backend->calls_since(before);
                return std::find(calls.begin(), calls.end(), c.last_call) != calls.end();
            },
            10s));
        // The awaited call can be seen while the fallback's job is still running. Draining lets
        // that job finish, so a show following "geometry:w" would be in the list read next.
        f.test.drain_loop();
        const auto calls = f.test.backend->calls_since(before);
        const bool showed = std::find(calls.begin(), calls.end(), "show:w") != calls.end();
        EXPECT_EQ(showed, c.shown_by_fallback);
    }
}

TEST(OpenWindow, AnOpenLabelAnswersAtOnceLeavesTheWindowAloneAndStillGetsTheFallback) {
    OpenWindowFixture f;
    ASSERT_TRUE(f.open_now(R"({"label":"w","persistWorkspace":false})"));
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    f.clock->advance(5s);
    ASSERT_TRUE(holds_within([&] { return f.visible("w"); }, 10s));
    // Hidden again so that the second fallback has something to show: if the window stayed
    // visible, the last check would pass without it.
    ASSERT_TRUE(f.test.on_loop([&] { return f.test.shell->hide("w"); }));

    const auto before = f.test.backend->calls().size();
    auto again = f.open_now(R"({"label":"w","title":"other","width":300,"persistWorkspace":true})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->label, "w");
    // The exact list rules out a rebuild as well as a change of title or size. The second fallback
    // cannot add calls here, as it sleeps until the clock moves again.
    EXPECT_EQ(f.test.backend->calls_since(before), std::vector<std::string>{"has_window:w"});
    EXPECT_FALSE(f.test.runtime_registry->is_workspace_persisted("w"));
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    f.clock->advance(5s);
    EXPECT_TRUE(holds_within([&] { return f.visible("w"); }, 10s));
}

TEST(OpenWindow, EachFailureAnswersItsErrorAndLeavesNoMarkNorFallback) {
    struct Case {
        const char* name;
        // Sets the failure up; the open is then asked.
        std::function<void(OpenWindowFixture&)> arrange;
        std::string code;
        std::string detail;
        bool carries_window_id;
    };
    const std::vector<Case> cases = {
        {"the loop has ended: the job is not taken",
         [](OpenWindowFixture& f) {
             f.test.on_loop([&] { f.test.backend->quit(); });
             // The job that calls `quit` returns before the loop has wound down, so this polls
             // until the shell refuses a job; opening earlier could meet the other failure, a job
             // accepted and then dropped.
             ASSERT_TRUE(holds_within([&] { return !f.test.shell->try_post([] {}); }, 10s));
         },
         "WN0001", "the shell's event loop has ended", false},
        {"the window cannot be built",
         [](OpenWindowFixture& f) { f.test.backend->fail("build_window", "w", "toolkit refused"); },
         "WN0001", "toolkit refused", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWindowFixture f;
        c.arrange(f);
        // Asks for no workspace persistence, so that an exclusion mark left behind by the failed
        // open would show up in the registry check below.
        auto opened = f.open_now(R"({"label":"w","persistWorkspace":false})");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().error_code, c.code);
        EXPECT_EQ(detail_of(opened), c.detail);
        bool has_window_id = false;
        for (const auto& field : opened.error().error_fields)
            has_window_id = has_window_id || (field.key == "window_id" && field.value == "w");
        EXPECT_EQ(has_window_id, c.carries_window_id);
        EXPECT_FALSE(f.test.backend->window("w"));
        EXPECT_EQ(f.test.runtime_registry->workspace_excluded_windows().count("w"), 0u);
        EXPECT_EQ(f.clock->sleepers(), 0u) << "no fallback for a window that failed";
    }
}

TEST(OpenWindow, AJobTheLoopDropsUnrunAnswersChannelClosed) {
    OpenWindowFixture f;
    // The loop ends while the job waits in its queue.
    f.hold_loop([&] {
        // Runs on the loop's thread and waits for the open's job to be queued. The release can
        // therefore be set right after `open`, even if its thread has not posted yet, and `quit`
        // still finds exactly one job waiting.
        ASSERT_TRUE(holds_within([&] { return f.test.backend->queued_jobs() == 1; }, 10s));
        f.test.backend->quit();
    });
    auto opening = f.open(R"({"label":"w"})");
    f.release.set_value();
    auto opened = opening.get();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().error_code, "WN0001");
    EXPECT_EQ(detail_of(opened), "channel closed");
    EXPECT_FALSE(f.test.backend->window("w"));
    EXPECT_EQ(f.clock->sleepers(), 0u);
}

TEST(OpenWindow, TheContextNamesTheWorkspaceActiveWhenTheJobRan) {
    OpenWindowFixture f;
    f.test.workspace->set_active("Desk 1", "Desk 1");
    // The workspace changes after the request was handed over and before its job runs.
    f.hold_loop([&] {
        ASSERT_TRUE(holds_within([&] { return f.test.backend->queued_jobs() == 1; }, 10s));
        // Changed on the loop's thread just before the queued job runs: a context captured at the
        // request would say "Desk 1", one read inside the job says "Desk 2".
        f.test.workspace->set_active("Desk 2", "Desk 2");
    });
    auto opening = f.open(R"({"label":"w"})");
    f.release.set_value();
    ASSERT_TRUE(opening.get());
    auto window = f.test.backend->window("w");
    ASSERT_TRUE(window);
    EXPECT_NE(window->init_scripts.back().find(R"("workspaceId":"Desk 2")"), std::string::npos);
}

TEST(OpenWindow, TwoRequestsForOneLabelAtOnceMakeOneWindow) {
    OpenWindowFixture f;
    f.hold_loop();
    auto first = f.open(R"({"label":"w","title":"first"})");
    auto second = f.open(R"({"label":"w","title":"second"})");
    // Both jobs must be queued before the release, or the second request might be made after the
    // first had finished. They come from separate threads, so their order is open and the test
    // does not check which title won.
    ASSERT_TRUE(holds_within([&] { return f.test.backend->queued_jobs() == 2; }, 10s));
    f.release.set_value();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->label, "w");
    EXPECT_EQ(b->label, "w");
    const auto calls = f.test.backend->calls();
    // The loop runs the two jobs one after the other, so the later one finds the label taken and
    // answers with it instead of building: two successes, one build, one entry in the window
    // order.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "build_window:w"), 1);
    EXPECT_EQ(f.test.order->entries_by_z().size(), 1u);
}

}  // namespace
}  // namespace ozmira_halvo::api::window_api
