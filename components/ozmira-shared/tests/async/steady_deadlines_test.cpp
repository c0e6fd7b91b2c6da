// The steady clock's deadlines of a runtime share one timer: every deadline still ends its wait
// at or after its time and in the order of the deadlines, whether it is parked before or after a
// later one, and whatever earlier deadlines were cancelled meanwhile. Real time, short deadlines,
// one worker thread (so waits end in the order they are resumed); "in time" is only asked of a
// deadline a second before the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;

namespace {

struct Ended {
    std::string name;
    Clock::time_point at;
    Clock::time_point due;
};

TEST(SteadyDeadlines, EachEndsAtItsTimeInTheOrderOfTheDeadlines) {
    struct Wait {
        const char* name;
        std::chrono::milliseconds start_after;  // parked this long after the first
        std::chrono::milliseconds due_after;    // due this long after its own start
        bool cancelled;                         // lost to a ready wait at once
    };
    struct Case {
        const char* name;
        std::vector<Wait> waits;
        std::vector<std::string> order;  // of the waits that reach their deadline
        // Must end before this one's deadline: the timer was armed again for it.
        std::optional<std::pair<std::string, std::string>> before_due_of;
    };
    const std::vector<Case> cases{
        {"parked latest first",
         {{"c", 0ms, 60ms, false}, {"a", 0ms, 10ms, false}, {"b", 0ms, 30ms, false}},
         {"a", "b", "c"},
         {}},
        {"an earlier deadline parked while the timer waits for a later one",
         {{"late", 0ms, 1000ms, false}, {"early", 5ms, 20ms, false}},
         {"early", "late"},
         std::pair<std::string, std::string>{"early", "late"}},
        {"the earliest cancelled: the later ones still end on time",
         {{"gone", 0ms, 10ms, true}, {"kept", 0ms, 40ms, false}, {"also", 0ms, 20ms, false}},
         {"also", "kept"},
         {}},
        {"equal deadlines end together",
         {{"x", 0ms, 25ms, false}, {"y", 0ms, 25ms, false}},
         {"x", "y"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime rt({.worker_threads = 1});
        std::mutex mutex;
        std::vector<Ended> ended;
        auto r = rt.block_on(co_invoke([&]() -> asio::awaitable<bool> {
            auto& clock = SteadyClock::instance();
            const auto origin = clock.now();
            std::vector<TaskHandle<bool>> tasks;
            for (const auto& w : c.waits) {
                auto task = spawn(co_await asio::this_coro::executor,
                                  co_invoke([&, w]() -> asio::awaitable<bool> {
                                      co_await clock.sleep_until(origin + w.start_after);
                                      const auto due = clock.now() + w.due_after;
                                      if (w.cancelled) {
                                          Notify now;
                                          now.notify_one();
                                          auto which = co_await select(clock.wait_until(due),
                                                                       now.notified());
                                          co_return which.index() == 1;
                                      }
                                      const bool reached = co_await clock.wait_until(due);
                                      std::lock_guard lock(mutex);
                                      ended.push_back({w.name, clock.now(), due});
                                      co_return reached;
                                  }));
                tasks.push_back(std::move(task));
            }
            bool all = true;
            for (auto& t : tasks) {
                auto joined = co_await t.join();
                all = all && joined && *joined;
            }
            co_return all;
        }));
        ASSERT_TRUE(r);
        EXPECT_TRUE(*r);
        std::vector<std::string> order;
        auto of = [&](const std::string& name) {
            for (const auto& e : ended)
                if (e.name == name) return e;
            ADD_FAILURE() << name << " never ended";
            return Ended{};
        };
        for (const auto& e : ended) {
            EXPECT_GE(e.at, e.due) << e.name << " ended before its deadline";
            order.push_back(e.name);
        }
        EXPECT_EQ(order, c.order);
        if (c.before_due_of) {
            EXPECT_LT(of(c.before_due_of->first).at, of(c.before_due_of->second).due);
        }
    }
}

TEST(SteadyDeadlines, ATimeoutOnTheSteadyClockElapsesAndOneThatWinsLeavesNothingBehind) {
    Runtime rt({.worker_threads = 1});
    auto r = rt.block_on(co_invoke([&]() -> asio::awaitable<bool> {
        auto& clock = SteadyClock::instance();
        // Many deadlines that lose, then one that must still fire.
        for (int i = 0; i < 200; ++i) {
            Notify ready;
            ready.notify_one();
            auto won = co_await timeout(clock, 10s, ready.notified());
            if (!won) co_return false;
        }
        Notify never;
        const auto start = clock.now();
        auto elapsed = co_await timeout(clock, 20ms, never.notified());
        co_return !elapsed && clock.now() - start >= 20ms;
    }));
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

}  // namespace
