// Bounded and unbounded queues: full vs closed, FIFO slot reservation under deadlines, draining
// after close, and what happens to waiters when either side goes away.
#include "ozmira_shared/async/queue.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;

namespace {

using test_support::VirtualRuntime;

TEST(Queue, TrySendTellsFullFromClosedAndHandsTheValueBack) {
    auto tx_rx = bounded<std::string>(1);
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    ASSERT_TRUE(tx.try_send("a"));

    auto full = tx.try_send("b");
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().is_full());
    EXPECT_EQ(full.error().value, "b");

    rx.close();
    auto closed = tx.try_send("c");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is_closed());
    EXPECT_EQ(closed.error().value, "c");

    // The receiver still drains what was queued before the close, then sees the end.
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "a");
    auto end = rx.try_recv();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), TryRecvError::Closed);
}

TEST(Queue, SendAfterEveryReceiverIsGoneReturnsTheValue) {
    auto tx_rx = bounded<std::unique_ptr<int>>(4);
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
    { auto gone = std::move(rx); }
    auto r = tx.try_send(std::make_unique<int>(7));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_closed());
    ASSERT_TRUE(r.error().value);
    EXPECT_EQ(*r.error().value, 7);
    EXPECT_TRUE(tx.is_closed());
}

TEST(Queue, EmptyVersusClosedOnTryRecv) {
    auto tx_rx = bounded<int>(2);
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

TEST(Queue, ReservationsAreGrantedInArrivalOrderAndATimedOutWaiterLeavesTheLine) {
    VirtualRuntime v;
    auto result = v.rt.block_on([&]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        auto tx_rx = bounded<std::string>(1);
        auto& tx = tx_rx.first;
        auto& rx = tx_rx.second;
        auto blocker = co_await tx.reserve();  // the queue is now full

        std::vector<std::string> log;
        auto waiter = [&](std::string name, Clock::duration limit) -> asio::awaitable<void> {
            auto permit = co_await tx.reserve_within(limit);
            if (!permit) {
                log.push_back(name + ":" + to_string(permit.error()));
                co_return;
            }
            log.push_back(name + ":granted");
            (void)permit->send(name);
        };
        // "a" and "c" wait long, "b" gives up after 10 s; they queue up in this order.
        auto a = spawn(ex, waiter("a", 60s));
        auto b = spawn(ex, waiter("b", 10s));
        auto c = spawn(ex, waiter("c", 60s));
        co_await sleep_for(20s);  // b has timed out by now
        { auto release = std::move(*blocker); }  // one slot: goes to "a"
        auto first = co_await rx.recv();
        log.push_back("recv:" + first.value_or("?"));  // frees the slot for "c"
        auto second = co_await rx.recv();
        log.push_back("recv:" + second.value_or("?"));
        (void)co_await a.join();
        (void)co_await b.join();
        (void)co_await c.join();
        co_return log;
    }());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (std::vector<std::string>{"b:reservation timed out", "a:granted", "recv:a",
                                                 "c:granted", "recv:c"}));
}

TEST(Queue, TrySendDoesNotOvertakeParkedReservers) {
    VirtualRuntime v;
    auto result = v.rt.block_on([&]() -> asio::awaitable<bool> {
        auto ex = co_await asio::this_coro::executor;
        auto tx_rx = bounded<int>(1);
        auto& tx = tx_rx.first;
        auto& rx = tx_rx.second;
        EXPECT_TRUE(tx.try_send(1));
        auto waiting = spawn(ex, co_invoke([&]() -> asio::awaitable<void> {
            auto p = co_await tx.reserve();
            if (p) (void)p->send(2);
        }));
        co_await sleep_for(1s);   // let the reserver park
        (void)rx.try_recv();      // frees the slot: it is granted to the parked reserver
        auto overtaking = tx.try_send(3);
        (void)co_await waiting.join();
        auto next = co_await rx.recv();
        co_return !overtaking && overtaking.error().is_full() && next && *next == 2;
    }());
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

}  // namespace
