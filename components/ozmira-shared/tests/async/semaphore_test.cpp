// The semaphore: places in order of arrival, closing, places that outlive their semaphore, and no
// place lost to a wait that ends without one.
#include "ozmira_shared/async/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ozmira_shared/async/select.hpp"
#include "support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;
using test_support::VirtualRuntime;

namespace {

// Waiters get places in the order they started waiting, one per release, and a take without
// waiting never jumps the line while anyone waits.
TEST(Semaphore, WaitersAreLetInInArrivalOrderAndTryAcquireNeverOvertakesThem) {
    VirtualRuntime v;
    Semaphore places(1);
    std::vector<std::string> order;
    std::vector<SemaphorePermit> kept;
    std::vector<std::string> problems;
    auto done = v.rt.block_on([&]() -> asio::awaitable<void> {
        auto first = places.try_acquire();
        if (!first) problems.emplace_back("no first place");
        auto ex = co_await asio::this_coro::executor;
        std::vector<TaskHandle<void>> waiters;
        for (std::string name : {"a", "b", "c"}) {
            waiters.push_back(spawn(ex, co_invoke([&, name]() -> asio::awaitable<void> {
                                        auto place = co_await places.acquire();
                                        if (!place) co_return;
                                        order.push_back(name);
                                        kept.push_back(std::move(*place));
                                    })));
            co_await sleep_for(1ms);  // parked before the next one starts
        }
        if (places.waiters() != 3) problems.emplace_back("the waiters are not parked");
        first->release();
        co_await sleep_for(1ms);
        if (auto stolen = places.try_acquire();
            stolen || stolen.error() != TryAcquireError::NoPermits)
            problems.emplace_back("try_acquire took a place past the waiters");
        for (std::size_t n = 1; n < 3; ++n) {
            if (kept.size() != n) problems.emplace_back("a release let in no one or more than one");
            if (!kept.empty()) kept.back().release();
            co_await sleep_for(1ms);
        }
        for (auto& w : waiters) (void)co_await w.join();
    }());
    ASSERT_TRUE(done);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    kept.clear();
    EXPECT_EQ(places.available_permits(), 1U);
}

// Closing ends every wait with Closed and refuses later takes; a permit held at that moment stays
// valid, gives its place back, and may outlive the semaphore itself.
TEST(Semaphore, CloseEndsWaitsAndRefusesTakesWhileHeldPermitsStayValid) {
    VirtualRuntime v;
    auto outcome = v.rt.block_on([]() -> asio::awaitable<std::string> {
        SemaphorePermit outliving;
        {
            Semaphore places(1);
            auto held = places.try_acquire();
            if (!held) co_return "no place";
            auto waiter =
                spawn(co_await asio::this_coro::executor, co_invoke([&]() -> asio::awaitable<bool> {
                          auto place = co_await places.acquire();
                          co_return !place;  // Closed
                      }));
            co_await sleep_for(1ms);
            places.close();
            auto closed = co_await timeout(1s, waiter.join());
            if (!closed || !*closed || !**closed) co_return "the waiter was not ended with Closed";
            if (auto late = places.try_acquire(); late || late.error() != TryAcquireError::Closed)
                co_return "a take after close was not refused as closed";
            auto late_wait = co_await timeout(1s, places.acquire());
            if (!late_wait || *late_wait) co_return "a wait after close did not end with Closed";
            if (!places.is_closed()) co_return "not closed";
            outliving = std::move(*held);
        }
        if (!outliving) co_return "the permit lost its place";
        outliving.release();  // the state outlives the semaphore
        co_return outliving ? "the permit still holds a place" : "";
    }());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "");
}

// A waiter whose deadline passes, or that is aborted, leaves the line without a place; the count
// and the later waiters are untouched.
TEST(Semaphore, WaitsEndedByADeadlineOrAnAbortTakeNoPlace) {
    VirtualRuntime v;
    auto outcome = v.rt.block_on([]() -> asio::awaitable<std::string> {
        Semaphore places(2);
        auto a = places.try_acquire();
        auto b = places.try_acquire();
        if (!a || !b) co_return "no places";
        auto expired = co_await timeout(30s, places.acquire());
        if (expired) co_return "the wait did not expire";
        auto aborted =
            spawn(co_await asio::this_coro::executor, co_invoke([&]() -> asio::awaitable<void> {
                      auto place = co_await places.acquire();
                      (void)place;
                  }));
        co_await sleep_for(1ms);
        aborted.abort();
        (void)co_await aborted.join();
        if (places.waiters() != 0) co_return "a waiter stayed in line";
        a->release();
        b->release();
        co_return places.available_permits() == 2 ? "" : "the count is not whole";
    }());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "");
}

// Tasks on four threads take and give back places under deadlines short enough that many
// expire: never more holders than places, and every place back at the end.
TEST(Semaphore, ManyTasksOnManyThreadsNeverExceedThePlacesOrLoseOne) {
    Runtime rt({.worker_threads = 4, .blocking_threads = 1});
    Semaphore places(3);
    std::atomic<int> holders{0};
    std::atomic<int> most{0};
    std::atomic<int> taken{0};
    std::vector<TaskHandle<void>> tasks;
    for (int t = 0; t < 16; ++t)
        tasks.push_back(rt.spawn(co_invoke([&]() -> asio::awaitable<void> {
            for (int round = 0; round < 100; ++round) {
                auto place = co_await timeout(200us, places.acquire());
                if (!place) continue;  // expired: must have taken nothing
                if (!*place) co_return;
                const int now = holders.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                taken.fetch_add(1);
                co_await sleep_for(50us);
                holders.fetch_sub(1);
            }
        })));
    for (auto& task : tasks) {
        auto done = rt.block_on(task.join());
        ASSERT_TRUE(done);
        EXPECT_TRUE(*done);
    }
    EXPECT_LE(most.load(), 3);
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(places.available_permits(), 3U);
    EXPECT_EQ(places.waiters(), 0U);
}

}  // namespace
