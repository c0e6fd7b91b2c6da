// The hand-off registry of an amendment's two reserved operations: each is published at most
// once, and never after its amendment was withdrawn or finished.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "state/orders_state/order_operation_state.hpp"

namespace {

namespace orders = ozmira_shared::domain::orders;
using ozmira_halvo::state::orders_state::OperationHandoffRegistry;

orders::OrderOperation amendment_operation(
    std::string cancel_id, std::string submit_id, std::uint64_t deadline_ms,
    orders::AmendmentPhase phase = orders::AmendmentPhase::validating) {
    orders::OrderOperation op;
    op.identity.deadline_ms = deadline_ms;
    orders::Amendment amendment;
    amendment.cancel_operation_id = std::move(cancel_id);
    amendment.submit_operation_id = std::move(submit_id);
    amendment.phase = phase;
    op.amendment = amendment;
    return op;
}

TEST(OperationHandoffRegistry, ClaimsExpiriesAndOrdinaryOperations) {
    OperationHandoffRegistry registry;
    // No entry: always granted, and nothing is recorded.
    EXPECT_TRUE(registry.claim("plain", 1));
    EXPECT_TRUE(registry.claim("plain", 1));
    EXPECT_TRUE(registry.register_amendment_handoffs(orders::OrderOperation{}, 1));
    EXPECT_EQ(registry.size(), 0U);

    ASSERT_TRUE(registry.register_amendment_handoffs(amendment_operation("c", "s", 100), 1));
    EXPECT_FALSE(registry.is_claimed("s"));
    EXPECT_TRUE(registry.claim("s", 99));
    EXPECT_TRUE(registry.is_claimed("s"));
    EXPECT_FALSE(registry.claim("s", 99));  // a second claim
    // At the deadline's millisecond the pending cancel expires instead.
    EXPECT_FALSE(registry.claim("c", 100));
    EXPECT_FALSE(registry.claim("c", 1));
    // Registering again keeps each id's state.
    ASSERT_TRUE(registry.register_amendment_handoffs(amendment_operation("c", "s", 500), 1));
    EXPECT_TRUE(registry.is_claimed("s"));
    EXPECT_FALSE(registry.claim("c", 2));

    // Withdrawal after the child was claimed: reports it, expires only the cancel.
    ASSERT_TRUE(registry.register_amendment_handoffs(amendment_operation("c2", "s2", 100), 1));
    EXPECT_TRUE(registry.claim("s2", 5));
    EXPECT_TRUE(registry.expire_amendment_handoffs(amendment_operation("c2", "s2", 100)));
    EXPECT_TRUE(registry.is_claimed("s2"));
    EXPECT_FALSE(registry.claim("c2", 5));
    EXPECT_FALSE(registry.expire_amendment_handoffs(orders::OrderOperation{}));

    // A finished amendment's ids are added already expired.
    for (const auto phase : {orders::AmendmentPhase::failed, orders::AmendmentPhase::unknown,
                             orders::AmendmentPhase::completed}) {
        const std::string tag = std::to_string(static_cast<int>(phase));
        ASSERT_TRUE(registry.register_amendment_handoffs(
            amendment_operation("fc" + tag, "fs" + tag, 100, phase), 1));
        EXPECT_FALSE(registry.claim("fc" + tag, 2));
        EXPECT_FALSE(registry.claim("fs" + tag, 2));
    }
    auto withdrawn = amendment_operation("wc", "ws", 100);
    withdrawn.amendment->withdrawn = true;
    ASSERT_TRUE(registry.register_amendment_handoffs(withdrawn, 1));
    EXPECT_FALSE(registry.claim("ws", 2));
}

TEST(OperationHandoffRegistry, AFullRegistryDropsOnlyEntriesPastTheirDeadline) {
    OperationHandoffRegistry registry;
    for (std::size_t i = 0; i < OperationHandoffRegistry::kMaxEntries / 2; ++i) {
        const std::uint64_t deadline = i < 10 ? 50 : 1'000;
        ASSERT_TRUE(registry.register_amendment_handoffs(
            amendment_operation("c" + std::to_string(i), "s" + std::to_string(i), deadline), 1));
    }
    ASSERT_EQ(registry.size(), OperationHandoffRegistry::kMaxEntries);
    // Nothing has passed its deadline yet: refused, nothing added or changed.
    EXPECT_FALSE(registry.register_amendment_handoffs(amendment_operation("nc", "ns", 2'000), 49));
    EXPECT_EQ(registry.size(), OperationHandoffRegistry::kMaxEntries);
    EXPECT_TRUE(registry.claim("nc", 49));  // no entry
    // Ten amendments (twenty ids) have passed theirs: they go, and the new one fits.
    EXPECT_TRUE(registry.register_amendment_handoffs(amendment_operation("nc", "ns", 2'000), 50));
    EXPECT_EQ(registry.size(), OperationHandoffRegistry::kMaxEntries - 20 + 2);
    EXPECT_TRUE(registry.claim("c10", 50));
}

// A publisher's claim and a withdrawal's expiry of the same child race: exactly one wins, and the
// withdrawal's answer says which.
TEST(OperationHandoffRegistry, ClaimAndExpiryFromTwoThreadsNeverBothSucceed) {
    for (int round = 0; round < 300; ++round) {
        OperationHandoffRegistry registry;
        const auto op = amendment_operation("c", "s", 1'000);
        ASSERT_TRUE(registry.register_amendment_handoffs(op, 1));
        std::atomic<bool> go{false};
        bool claimed = false;
        bool reported_claimed = false;
        std::thread publisher([&] {
            while (!go.load()) std::this_thread::yield();
            claimed = registry.claim("s", 2);
        });
        std::thread withdrawal([&] {
            while (!go.load()) std::this_thread::yield();
            reported_claimed = registry.expire_amendment_handoffs(op);
        });
        go.store(true);
        publisher.join();
        withdrawal.join();
        EXPECT_EQ(claimed, reported_claimed) << round;
        EXPECT_EQ(registry.is_claimed("s"), claimed) << round;
        EXPECT_FALSE(registry.claim("s", 3)) << round;
    }
}

}  // namespace
