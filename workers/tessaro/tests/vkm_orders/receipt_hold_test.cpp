// The hold that keeps the back end's answers of an outright operation behind its receipt: what it
// holds, that a wait ends at its own receipt and not at another's, and the bound on every wait.
#include "adapters/vkm/state/receipt_hold.hpp"

#include <gtest/gtest.h>

#include "../support/worker_harness.hpp"
#include "adapters/vkm/api/orders/trade_order.hpp"
#include "ozmira_shared/async/async.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace receipt_hold = tessaro::adapters::vkm::state::receipt_hold;
using namespace std::chrono_literals;

TEST(VkmReceiptHold, WhatIsHeldAndForHowLong) {
    receipt_hold::VkmReceiptHold hold;
    auto first = hold.hold("op-1", {"C1"});
    auto second = hold.hold("op-2", {"C2", "C3"});
    auto again = hold.hold("op-3", {"C1"});  // an amend of C1 while its add is still held
    struct Case {
        const char* name;
        bool order;  // a client order id, else an operation id
        const char* id;
        bool held;
    } cases[] = {
        {"held operation", false, "op-2", true},
        {"second order of one hold", true, "C3", true},
        {"other operation", false, "op-9", false},
        {"other order", true, "C9", false},
        {"operation id as order id", true, "op-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.order ? hold.holds_order(c.id) : hold.holds_operation(c.id), c.held);
    }

    // A released guard lets go of its own ids only; an order held twice stays held until both
    // holds end; a moved guard releases when its new owner ends.
    first.release();
    EXPECT_FALSE(hold.holds_operation("op-1"));
    EXPECT_TRUE(hold.holds_order("C1"));
    {
        auto moved = std::move(again);
        EXPECT_TRUE(hold.holds_order("C1"));
    }
    EXPECT_FALSE(hold.holds_order("C1"));
    EXPECT_TRUE(hold.holds_order("C2"));
    second = {};
    EXPECT_FALSE(hold.holds_order("C2"));
    EXPECT_FALSE(hold.holds_operation("op-2"));
}

TEST(VkmReceiptHold, AWaitEndsAtItsOwnReceiptOrAtTheBound) {
    auto clock = std::make_shared<async::VirtualClock>();
    clock->set_auto_advance(true);
    async::Runtime rt{{.worker_threads = 0, .blocking_threads = 1, .clock = clock}};
    receipt_hold::VkmReceiptHold hold;
    auto mine = hold.hold("op-1", {"C1"});
    auto other = hold.hold("op-2", {"C2"});

    auto done = rt.block_on([&]() -> boost::asio::awaitable<bool> {
        const auto start = clock->now();
        // Nothing held: no wait at all.
        co_await hold.until_order_released("C9");
        EXPECT_EQ(clock->now(), start);

        auto waiting = async::spawn(co_await boost::asio::this_coro::executor,
                                    hold.until_order_released("C1"));
        co_await async::sleep_for(1s);
        EXPECT_FALSE(waiting.is_finished());
        other.release();  // another order's receipt wakes the wait, which goes on waiting
        co_await async::sleep_for(1s);
        EXPECT_FALSE(waiting.is_finished());
        mine.release();
        auto joined = co_await waiting.join();
        EXPECT_TRUE(joined);
        EXPECT_LT(clock->now() - start, receipt_hold::kReceiptHoldLimit);

        // A hold nobody releases keeps a wait only up to its bound.
        auto stuck = hold.hold("op-3", {"C3"});
        const auto stuck_from = clock->now();
        co_await hold.until_operation_released("op-3", 3s);
        EXPECT_EQ(clock->now() - stuck_from, async::Clock::duration(3s));
        co_return hold.holds_operation("op-3");
    }());
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
}

// Gives every task of a runtime without threads a few turns (its queue is served in order).
boost::asio::awaitable<void> vkm_hold_turns() {
    for (int turn = 0; turn < 16; ++turn) {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
    }
}

// The order-update publisher against a real server: an update of a held order waits, and so do
// the updates queued after it, until the receipt went out on the same connection.
TEST(VkmReceiptHold, TheOrderUpdatePublisherWaitsForTheReceipt) {
    tessaro_test::NatsFixture nats;
    ASSERT_TRUE(nats.ready());
    auto published = nats.client().subscribe("t.order");
    ASSERT_TRUE(published);
    ASSERT_TRUE(nats.client().flush(10s));

    // The publisher's runtime runs only inside block_on, so it has had its turns when that ends.
    async::Runtime rt{{.worker_threads = 0, .blocking_threads = 1}};
    receipt_hold::VkmReceiptHold hold;
    auto held = hold.hold("op-1", {"C1"});
    const auto enqueue =
        tessaro::adapters::vkm::api::orders::trade_order::spawn_vkm_trade_order_publisher(
            rt.executor(), nats.client(), "t.order", &hold);
    ASSERT_TRUE(enqueue("update C1", "C1"));
    ASSERT_TRUE(enqueue("update C2", "C2"));  // not held itself, but behind C1's
    ASSERT_TRUE(rt.block_on(vkm_hold_turns()));

    ASSERT_TRUE(nats.client().publish("t.order", "receipt op-1"));
    held.release();
    ASSERT_TRUE(rt.block_on(vkm_hold_turns()));

    std::vector<std::string> arrived;
    for (int i = 0; i < 3; ++i) {
        auto message = nats.runtime().block_on(async::timeout(30s, published->next()));
        ASSERT_TRUE(message && *message && **message) << "arrived: " << arrived.size();
        arrived.push_back((**message)->payload);
    }
    EXPECT_EQ(arrived, (std::vector<std::string>{"receipt op-1", "update C1", "update C2"}));
}

}  // namespace
