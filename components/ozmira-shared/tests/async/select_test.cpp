// select and timeout: priority among ready branches, losers cancelled and unwound before the
// result is returned, cancellation of the whole race, and failures that are not cancellations.
#include "ozmira_shared/async/select.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/rwlock.hpp"
#include "support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;
using test_support::VirtualRuntime;

namespace {

asio::awaitable<std::string> after(Clock::duration d, std::string name) {
    co_await sleep_for(d);
    co_return name;
}

asio::awaitable<std::string> now(std::string name) {
    co_return name;
}

TEST(Select, FirstReadyInDeclarationOrderWins) {
    struct Case {
        const char* name;
        std::function<asio::awaitable<std::variant<std::string, std::string, std::string>>()> race;
        std::size_t winner;
    };
    std::vector<Case> cases{
        {"all ready at once: the first declared wins",
         [] { return select(now("a"), now("b"), now("c")); }, 0},
        {"only a later branch ready",
         [] { return select(after(1s, "a"), now("b"), after(2s, "c")); }, 1},
        {"the earliest deadline wins",
         [] { return select(after(3s, "a"), after(2s, "b"), after(1s, "c")); }, 2},
        {"equal deadlines: the first declared wins",
         [] { return select(after(5s, "a"), after(1s, "b"), after(1s, "c")); }, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualRuntime v;
        auto r = v.rt.block_on(c.race());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->index(), c.winner);
        EXPECT_EQ(v.clock->sleepers(), 0u);  // the losers' sleeps are gone
    }
}

TEST(Select, VoidBranchesAndAPermitThatIsStoredBeforeTheRace) {
    VirtualRuntime v;
    Notify shutdown;
    shutdown.notify_one();  // stored permit: the race is decided before anyone waits
    auto r = v.rt.block_on([&]() -> asio::awaitable<std::size_t> {
        auto which = co_await select(shutdown.notified(), sleep_for(1h));
        co_return which.index();
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
}

TEST(Select, ABranchThatFailsIsRethrownToTheCaller) {
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<int> {
        auto failing = []() -> asio::awaitable<int> {
            co_await sleep_for(1s);
            throw std::runtime_error("decoder broke");
        };
        auto which = co_await select(failing(), after(1h, "late"));
        co_return static_cast<int>(which.index());
    }());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_panic());
    EXPECT_EQ(r.error().detail, "decoder broke");
}

TEST(Timeout, ElapsedCancelsTheInnerOperationAndReleasesWhatItHeld) {
    VirtualRuntime v;
    RwLock<int> lock(0);
    auto r = v.rt.block_on([&]() -> asio::awaitable<bool> {
        // The inner operation takes the write lock and then waits forever.
        auto inner = [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.write();
            co_await sleep_for(24h);
        };
        auto t = co_await timeout(30s, inner());
        // By the time timeout returns, the inner frame is gone and the lock is free again.
        auto free_now = lock.try_write().has_value();
        co_return !t && free_now;
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_EQ(v.clock->sleepers(), 0u);
}

TEST(Timeout, AValueReadyInTimeIsReturned) {
    VirtualRuntime v;
    auto start = v.clock->now();
    auto r = v.rt.block_on([]() -> asio::awaitable<std::string> {
        auto t = co_await timeout(10s, after(9s, "in time"));
        co_return t ? *t : "elapsed";
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "in time");
    EXPECT_EQ(v.clock->now() - start, 9s);  // no one waited for the unused deadline
}

TEST(Timeout, AbortingTheCallerCancelsTheWholeRace) {
    VirtualRuntime v;
    auto channel = bounded<int>(1);
    auto& tx = channel.first;
    auto& rx = channel.second;
    (void)tx.try_send(1);
    auto r = v.rt.block_on([&]() -> asio::awaitable<bool> {
        auto caller =
            spawn(co_await asio::this_coro::executor, co_invoke([&]() -> asio::awaitable<void> {
                      (void)co_await timeout(1h, tx.reserve());  // parked: the queue is full
                  }));
        co_await sleep_for(1s);
        caller.abort();
        auto j = co_await caller.join();
        // The parked reservation left the line: a freed slot is not lost to a dead waiter.
        (void)rx.try_recv();
        auto again = tx.try_send(2);
        co_return !j && j.error().is_aborted() && again.has_value();
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_EQ(v.clock->sleepers(), 0u);
}

TEST(Timeout, MinutesOfVirtualTimeTakeNoRealTime) {
    VirtualRuntime v;
    auto start = v.clock->now();
    auto r = v.rt.block_on([]() -> asio::awaitable<int> {
        int elapsed = 0;
        for (int i = 0; i < 50; ++i) {
            Notify never;
            if (!co_await timeout(2min, never.notified())) ++elapsed;
        }
        co_return elapsed;
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 50);
    EXPECT_EQ(v.clock->now() - start, 100min);
}

}  // namespace
