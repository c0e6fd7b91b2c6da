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

TEST(OperationHandoffRegistry, ClaimsFencingAndOrdinaryOperations) {
    OperationHandoffRegistry registry;
    // No entry: always granted, and nothing is recorded.
    EXPECT_TRUE(registry.claim_handoff("plain", 1));
    EXPECT_TRUE(registry.claim_handoff("plain", 1));
    EXPECT_TRUE(registry.register_amendment_handoffs(orders::OrderOperation{}, 1));
    EXPECT_EQ(registry.size(), 0U);

    ASSERT_TRUE(registry.register_amendment_handoffs(amendment_operation("c", "s", 100), 1));
    EXPECT_FALSE(registry.handoff_is_claimed("s"));
    EXPECT_TRUE(registry.claim_handoff("s", 99));
    EXPECT_TRUE(registry.handoff_is_claimed("s"));
    EXPECT_FALSE(registry.claim_handoff("s", 99));  // a second claim
    // At the deadline's millisecond the pending cancel is fenced instead.
    EXPECT_FALSE(registry.claim_handoff("c", 100));
    EXPECT_FALSE(registry.claim_handoff("c", 1));
    // Registering again keeps each id's state.
    ASSERT_TRUE(registry.register_amendment_handoffs(amendment_operation("c", "s", 500), 1));
    EXPECT_TRUE(registry.handoff_is_claimed("s"));
    EXPECT_FALSE(registry.claim_handoff("c", 2));

    // Withdrawal after the child was handed off: reports it, fences only the cancel.
    ASSERT_TRUE(registry.register_amendment_handoffs(amendment_operation("c2", "s2", 100), 1));
    EXPECT_TRUE(registry.claim_handoff("s2", 5));
    EXPECT_TRUE(registry.fence_amendment_handoffs(amendment_operation("c2", "s2", 100)));
    EXPECT_TRUE(registry.handoff_is_claimed("s2"));
    EXPECT_FALSE(registry.claim_handoff("c2", 5));
    EXPECT_FALSE(registry.fence_amendment_handoffs(orders::OrderOperation{}));

    // A finished amendment's ids are added already fenced.
    for (const auto phase : {orders::AmendmentPhase::failed, orders::AmendmentPhase::unknown,
                             orders::AmendmentPhase::completed}) {
        const std::string tag = std::to_string(static_cast<int>(phase));
        ASSERT_TRUE(registry.register_amendment_handoffs(
            amendment_operation("fc" + tag, "fs" + tag, 100, phase), 1));
        EXPECT_FALSE(registry.claim_handoff("fc" + tag, 2));
        EXPECT_FALSE(registry.claim_handoff("fs" + tag, 2));
    }
    auto withdrawn = amendment_operation("wc", "ws", 100);
    withdrawn.amendment->withdrawn = true;
    ASSERT_TRUE(registry.register_amendment_handoffs(withdrawn, 1));
    EXPECT_FALSE(registry.claim_handoff("ws", 2));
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
    // Its children fail closed: unknown to the registry, yet refused until their deadline.
    EXPECT_FALSE(registry.claim_handoff("nc", 49));
    EXPECT_FALSE(registry.claim_handoff("ns", 1'999));
    // Ten amendments (twenty ids) have passed theirs: they go, and the new one fits.
    EXPECT_TRUE(registry.register_amendment_handoffs(amendment_operation("nc", "ns", 2'000), 50));
    EXPECT_EQ(registry.size(), OperationHandoffRegistry::kMaxEntries - 20 + 2);
    EXPECT_TRUE(registry.claim_handoff("c10", 50));
}

TEST(OperationHandoffRegistry, ARefusedRegistrationsChildrenAreRefusedUntilTheirDeadline) {
    OperationHandoffRegistry registry;
    for (std::size_t i = 0; i < OperationHandoffRegistry::kMaxEntries / 2; ++i)
        ASSERT_TRUE(registry.register_amendment_handoffs(
            amendment_operation("c" + std::to_string(i), "s" + std::to_string(i), 10'000), 1));
    ASSERT_FALSE(registry.register_amendment_handoffs(amendment_operation("rc", "rs", 300), 2));
    EXPECT_FALSE(registry.handoff_is_claimed("rs"));
    EXPECT_FALSE(registry.claim_handoff("rs", 299));
    // Past the deadline the amendment is over: the id is an ordinary one again.
    EXPECT_TRUE(registry.claim_handoff("rs", 300));
    EXPECT_TRUE(registry.claim_handoff("rs", 301));
    EXPECT_FALSE(registry.claim_handoff("rc", 299));

    // The refused set keeps at most its limit, dropping the refusal closest to its deadline first.
    for (std::size_t i = 0; i < OperationHandoffRegistry::kMaxRefused; ++i)
        ASSERT_FALSE(registry.register_amendment_handoffs(
            amendment_operation("xc" + std::to_string(i), "xs" + std::to_string(i), 5'000 + i), 2));
    EXPECT_TRUE(registry.claim_handoff("xc0", 3)) << "the soonest refusals made room";
    EXPECT_FALSE(registry.claim_handoff(
        "xs" + std::to_string(OperationHandoffRegistry::kMaxRefused - 1), 3));
    EXPECT_EQ(registry.size(), OperationHandoffRegistry::kMaxEntries);
}

// A publisher's claim and a withdrawal's fencing of the same child race: exactly one wins, and the
// withdrawal's answer says which.
TEST(OperationHandoffRegistry, ClaimAndFencingFromTwoThreadsNeverBothSucceed) {
    for (int round = 0; round < 300; ++round) {
        OperationHandoffRegistry registry;
        const auto op = amendment_operation("c", "s", 1'000);
        ASSERT_TRUE(registry.register_amendment_handoffs(op, 1));
        std::atomic<bool> go{false};
        bool claimed = false;
        bool reported_claimed = false;
        std::thread publisher([&] {
            while (!go.load()) std::this_thread::yield();
            claimed = registry.claim_handoff("s", 2);
        });
        std::thread withdrawal([&] {
            while (!go.load()) std::this_thread::yield();
            reported_claimed = registry.fence_amendment_handoffs(op);
        });
        go.store(true);
        publisher.join();
        withdrawal.join();
        EXPECT_EQ(claimed, reported_claimed) << round;
        EXPECT_EQ(registry.handoff_is_claimed("s"), claimed) << round;
        EXPECT_FALSE(registry.claim_handoff("s", 3)) << round;
    }
}

}  // namespace
