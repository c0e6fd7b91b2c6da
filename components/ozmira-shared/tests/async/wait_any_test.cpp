// wait_any: the first ready source in order answers at once, each kind of source wakes the
// waiter, every other source is unlinked before it goes on (nothing left parked, nothing taken),
// and plain threads sending meanwhile lose nothing.
#include "ozmira_shared/async/wait_any.hpp"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/post.hpp>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;
using test_support::VirtualRuntime;

namespace {

// Two queues, a watch and a deadline of the runtime's clock, in that order.
struct Four {
    std::pair<Sender<int>, Receiver<int>> first = bounded<int>(8);
    std::pair<Sender<int>, Receiver<int>> second = bounded<int>(8);
    std::optional<Watch<int>> watch{std::in_place, 0};
    WatchReceiver<int> watching = watch->subscribe();

    asio::awaitable<std::size_t> wait(Clock::duration deadline_in) {
        auto executor = co_await asio::this_coro::executor;
        Clock& clock = clock_of(executor);
        std::vector<WaitSource> sources{
            first.second.ready_source(), second.second.ready_source(), watching.changed_source(),
            *clock.deadline_source(executor, clock.now() + deadline_in)};
        co_return co_await wait_any(sources);
    }
};

TEST(WaitAny, SourcesReadyAtOnceAnswerTheFirstInOrderWithoutTakingAnything) {
    struct Case {
        const char* name;
        std::function<void(Four&)> make_ready;
        Clock::duration deadline_in;
        std::size_t expected;
    };
    const std::vector<Case> cases{
        {"both queues hold a value",
         [](Four& f) {
             (void)f.first.first.try_send(1);
             (void)f.second.first.try_send(2);
         },
         1h, 0},
        {"only the second queue", [](Four& f) { (void)f.second.first.try_send(2); }, 1h, 1},
        {"a queue whose senders are gone", [](Four& f) { f.second.first = Sender<int>(); }, 1h, 1},
        {"an unseen value of the watch", [](Four& f) { f.watch->send(5); }, 1h, 2},
        {"the watch gone", [](Four& f) { f.watch.reset(); }, 1h, 2},
        {"a deadline already passed", [](Four&) {}, 0s, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualRuntime v;
        Four four;
        c.make_ready(four);
        auto r = v.rt.block_on(four.wait(c.deadline_in));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.expected);
        EXPECT_EQ(v.clock->sleepers(), 0u);
        if (c.expected == 0) EXPECT_EQ(four.first.second.try_recv().value_or(0), 1);
        if (c.expected == 2 && four.watch) EXPECT_TRUE(four.watching.has_changed());
    }
}

TEST(WaitAny, EachKindOfSourceWakesTheWaiterAndNoOtherStaysParked) {
    struct Case {
        const char* name;
        std::function<void(Four&)> later;  // done by another task a second after the wait parks
        std::size_t expected;
    };
    const std::vector<Case> cases{
        {"a value sent to the second queue", [](Four& f) { (void)f.second.first.try_send(7); }, 1},
        {"the first queue's sender closed", [](Four& f) { f.first.first.close(); }, 0},
        {"a new value of the watch", [](Four& f) { f.watch->send(3); }, 2},
        {"the watch dropped", [](Four& f) { f.watch.reset(); }, 2},
        {"nothing: the deadline falls due", [](Four&) {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualRuntime v;
        Four four;
        const auto start = v.clock->now();
        auto r = v.rt.block_on(co_invoke([&]() -> asio::awaitable<std::size_t> {
            auto executor = co_await asio::this_coro::executor;
            auto later = spawn(executor, co_invoke([&]() -> asio::awaitable<void> {
                                   co_await sleep_for(1s);
                                   c.later(four);
                               }));
            const std::size_t woke = co_await four.wait(1min);
            (void)co_await later.join();
            co_return woke;
        }));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.expected);
        EXPECT_EQ(v.clock->now() - start, c.expected == 3 ? 1min : 1s);
        // The deadline of the wait left the clock with the wait, whatever woke it.
        EXPECT_EQ(v.clock->sleepers(), 0u);
        // Unlinked sources hear nothing more: a second wait parks anew and wakes on its own.
        auto again = v.rt.block_on(co_invoke([&]() -> asio::awaitable<std::size_t> {
            (void)four.first.second.try_recv();
            (void)four.second.second.try_recv();
            if (four.watch) (void)four.watching.borrow_and_update();
            (void)four.second.first.try_send(9);
            co_return co_await four.wait(1h);
        }));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, c.expected == 0 ? 0u : 1u);  // a closed queue stays ready
    }
}

TEST(WaitAny, CancelledWhileParkedItEndsAndLeavesEverySourceAsItWas) {
    VirtualRuntime v;
    Four four;
    auto r = v.rt.block_on(co_invoke([&]() -> asio::awaitable<bool> {
        auto executor = co_await asio::this_coro::executor;
        // Lost in a select: the deadline of 1 s wins over the wait's deadline of an hour.
        auto which = co_await select(four.wait(1h), sleep_for(1s));
        EXPECT_EQ(which.index(), 1u);
        EXPECT_EQ(v.clock->sleepers(), 0u);
        // Aborted as a task: it ends at its wait.
        auto task = spawn(executor, four.wait(1h));
        co_await sleep_for(1s);
        EXPECT_EQ(v.clock->sleepers(), 1u);
        task.abort();
        auto joined = co_await task.join();
        EXPECT_TRUE(!joined && joined.error().is_aborted());
        EXPECT_EQ(v.clock->sleepers(), 0u);
        // A value sent now is still there for whoever looks.
        (void)four.first.first.try_send(4);
        co_return four.first.second.try_recv().value_or(0) == 4;
    }));
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

TEST(WaitAny, ACallerCancelledBeforeItWaitsEndsThereThoughASourceIsReady) {
    // The branch is cancelled while it is inside an operation that completes regardless (a post),
    // and does not throw there (as the kit's own code that must run on after a cancellation); it
    // then reaches wait_any with a value queued, and ends there as at any wait of the kit.
    VirtualRuntime v;
    Four four;
    (void)four.first.first.try_send(1);
    bool went_on = false;
    auto r = v.rt.block_on(co_invoke([&]() -> asio::awaitable<std::size_t> {
        auto branch = [&]() -> asio::awaitable<void> {
            co_await asio::this_coro::throw_if_cancelled(false);
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            (void)co_await four.wait(1h);
            went_on = true;
        };
        auto which =
            co_await select(branch(), co_invoke([]() -> asio::awaitable<void> { co_return; }));
        co_return which.index();
    }));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1u);
    EXPECT_FALSE(went_on);
    EXPECT_EQ(four.first.second.try_recv().value_or(0), 1);  // nothing taken
}

TEST(WaitAny, PlainThreadsSendingWhileATaskWaitsLoseNothing) {
    // Three threads feed three queues of a runtime with several threads; the task takes what it
    // finds after each wake-up until every value has come.
    constexpr int kEach = 2000;
    Runtime rt({.worker_threads = 3});
    std::array<std::pair<Sender<int>, Receiver<int>>, 3> queues{
        bounded<int>(kEach), bounded<int>(kEach), bounded<int>(kEach)};
    std::vector<std::thread> feeders;
    for (auto& q : queues) {
        feeders.emplace_back([tx = q.first]() mutable {
            for (int i = 1; i <= kEach; ++i) (void)tx.try_send(i);
        });
    }
    for (auto& q : queues) q.first = Sender<int>();
    auto r = rt.block_on(co_invoke([&]() -> asio::awaitable<std::array<long, 3>> {
        std::array<long, 3> sums{};
        std::array<bool, 3> open{true, true, true};
        while (open[0] || open[1] || open[2]) {
            std::vector<WaitSource> sources;
            for (std::size_t i = 0; i < 3; ++i)
                if (open[i]) sources.push_back(queues[i].second.ready_source());
            (void)co_await wait_any(sources);
            for (std::size_t i = 0; i < 3; ++i) {
                while (open[i]) {
                    auto got = queues[i].second.try_recv();
                    if (got) {
                        sums[i] += *got;
                    } else {
                        open[i] = got.error() != TryRecvError::Closed;
                        break;
                    }
                }
            }
        }
        co_return sums;
    }));
    for (auto& t : feeders) t.join();
    ASSERT_TRUE(r);
    for (long sum : *r) EXPECT_EQ(sum, static_cast<long>(kEach) * (kEach + 1) / 2);
}

TEST(WaitAny, ASteadyDeadlineInARuntimeAndNoneOutsideOne) {
    Runtime rt({.worker_threads = 1});
    auto r = rt.block_on(co_invoke([]() -> asio::awaitable<Clock::duration> {
        auto executor = co_await asio::this_coro::executor;
        Clock& clock = clock_of(executor);
        const auto start = clock.now();
        auto source = clock.deadline_source(executor, start + 20ms);
        EXPECT_TRUE(source.has_value());
        std::array sources{std::move(*source)};
        EXPECT_EQ(co_await wait_any(sources), 0u);
        co_return clock.now() - start;
    }));
    ASSERT_TRUE(r);
    EXPECT_GE(*r, 20ms);
    asio::io_context outside;
    EXPECT_FALSE(SteadyClock::instance()
                     .deadline_source(outside.get_executor(), SteadyClock::instance().now())
                     .has_value());
}

}  // namespace
