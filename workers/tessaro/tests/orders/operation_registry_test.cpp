// The registry of admitted operations and the stages of one record.
#include "services/orders/operation_registry.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace {
using namespace tessaro::services::orders::operation_registry;
namespace orders = ozmira_shared::domain::orders;
using orders::ProviderStage;
using orders::WorkerStage;

// The tests hand this fixed time to the registry instead of reading a clock, so a deadline passes
// only when a test supplies a later time.
constexpr std::uint64_t kRegistryNow = 1'700'000'000'000;
// identity() writes the same three values into each operation's target, so a change here belongs
// there too.
const tessaro::WorkerRuntimeIdentity kWorker{"vkm", "desk-1", 7};

// Builds an operation in which only the id and the times vary. With the default creation time the
// deadline is 29,000 ms after kRegistryNow: created 1,000 ms before it, plus 30,000.
OperationIdentity identity(std::string id, std::uint64_t created = kRegistryNow - 1'000) {
    OperationIdentity op;
    op.operation_id = std::move(id);
    op.owner_profile = std::string(64, 'a');
    op.target = {"vkm", "desk-1", 7};
    op.accounts = {"A1"};
    op.order_ids = {"C1"};
    op.created_ms = created;
    op.deadline_ms = created + 30'000;
    op.payload_hash = std::string(64, 'b');
    return op;
}

// The text takes 36 characters and its closing zero, hence 37. The number is padded to twelve
// digits, so uuid(5000) ends in 000000005000, and different numbers give different ids.
std::string uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

TEST(OperationRegistryInstall, ASecondInstallationIsRefusedAndTheFirstStays) {
    // The installed registry belongs to the whole process. One left by another test would make the
    // first installation here fail, so the body runs in a process of its own.
    ozmira_shared::testing::in_fresh_process([] {
        ASSERT_TRUE(new_operation_registry(kWorker));
        // All three values differ from kWorker's, so the identity read back below shows which
        // installation is in force.
        auto second = new_operation_registry({"cqg", "other", 9});
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().error_key, "OR0001.operationInvalid");
        ASSERT_TRUE(registry_route_identity());
        EXPECT_EQ(registry_route_identity()->adapter_type, "vkm");
        EXPECT_EQ(registry_route_identity()->worker_generation, 7u);
    });
}

TEST(OperationRegistry, HasNoRouteIdentityForGenerationZero) {
    // Generation 0 counts as having no route even when the other two values are filled in; 1 is
    // the smallest generation that gives one.
    EXPECT_FALSE(OperationRegistry({"vkm", "d", 0}).route_identity());
    EXPECT_TRUE(OperationRegistry({"vkm", "d", 1}).route_identity());
}

TEST(OperationRegistry, RefusesALiveDuplicateButNotAnExpiredOne) {
    OperationRegistry registry(kWorker);
    auto first = registry.insert_operation_record(identity(uuid(1)), kRegistryNow);
    ASSERT_TRUE(first);
    // Admission alone sets both adapter milestones: nothing has been dispatched or settled at this
    // point.
    const auto progress = (*first)->receipt().progress;
    EXPECT_TRUE(progress.milestones.adapter.sent && progress.milestones.adapter.received);
    EXPECT_TRUE(orders::is_admission_milestone(progress))
        << "the desktop program takes it as the admission milestone";

    auto duplicate = registry.insert_operation_record(identity(uuid(1)), kRegistryNow);
    ASSERT_FALSE(duplicate);
    // The copy is answered with an unknown outcome rather than an invalid operation, because the
    // first one is still live and may yet be carried out.
    EXPECT_EQ(duplicate.error().error_key, "OR0001.outcomeUnknown");
    EXPECT_TRUE(orders::has_unknown_outcome(duplicate.error()));

    // A deadline equal to the time keeps the record; one before it is purged first.
    const std::uint64_t deadline = (*first)->identity().deadline_ms;
    EXPECT_FALSE(registry.insert_operation_record(identity(uuid(1)), deadline));
    // The copy gets a deadline of its own, 70,000 ms after kRegistryNow, well past the time of
    // this call at 29,001 ms.
    EXPECT_TRUE(
        registry.insert_operation_record(identity(uuid(1), kRegistryNow + 40'000), deadline + 1));
}

TEST(OperationRegistry, HoldsAtMostTheLimitAndPurgesExpiredRecordsFirst) {
    OperationRegistry registry(kWorker);
    // Created 29 s back, this record has its deadline 1,000 ms after kRegistryNow, while those of
    // the loop have theirs at 29,000 ms. That makes it the only one to expire in this test.
    ASSERT_TRUE(
        registry.insert_operation_record(identity(uuid(0), kRegistryNow - 29'000), kRegistryNow));
    for (int i = 1; i < static_cast<int>(kMaxLiveOperations); ++i) {
        ASSERT_TRUE(registry.insert_operation_record(identity(uuid(i)), kRegistryNow)) << i;
    }
    // The id 5000 has to lie outside the numbers used by the loop; otherwise the refusal would be
    // for a duplicate and carry another error key.
    auto full = registry.insert_operation_record(identity(uuid(5000)), kRegistryNow);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().error_key, "OR0001.operationBacklogFull");
    // Two seconds on, the first record's deadline has passed: it makes room.
    EXPECT_TRUE(registry.insert_operation_record(identity(uuid(5000), kRegistryNow + 1'000),
                                                 kRegistryNow + 2'000));
    // One record left and one came in, so the registry is exactly full again.
    EXPECT_EQ(registry.live_operations(), kMaxLiveOperations);
}

// An operation whose reply went out no longer counts as in flight: a full registry of settled
// operations takes new ones, while a second copy of a settled one is refused until its deadline.
// Beyond their own bound, the oldest settled ids go.
TEST(OperationRegistry, SettledOperationsLeaveTheBoundAndStillRefuseTheirCopies) {
    OperationRegistry registry(kWorker);
    for (int i = 0; i < static_cast<int>(kMaxLiveOperations); ++i) {
        ASSERT_TRUE(registry.insert_operation_record(identity(uuid(i)), kRegistryNow)) << i;
    }
    ASSERT_FALSE(registry.insert_operation_record(identity(uuid(5000)), kRegistryNow));
    registry.settle_operation(uuid(0));
    registry.settle_operation(uuid(0));        // settling twice changes nothing
    registry.settle_operation(uuid(999'999));  // nor does an unknown id
    EXPECT_EQ(registry.live_operations(), kMaxLiveOperations - 1);
    // Takes the one place that settling operation 0 freed, which leaves the registry at its limit
    // for the next check.
    EXPECT_TRUE(registry.insert_operation_record(identity(uuid(5000)), kRegistryNow));

    auto copy = registry.insert_operation_record(identity(uuid(0)), kRegistryNow);
    ASSERT_FALSE(copy);
    // The registry is full here, yet the error names the unknown outcome and not the backlog: a
    // known id is recognised before the limit is applied.
    EXPECT_EQ(copy.error().error_key, "OR0001.outcomeUnknown");
    // After its deadline the settled id is purged like a live record.
    const std::uint64_t deadline = identity(uuid(0)).deadline_ms;
    registry.settle_operation(uuid(1));
    EXPECT_TRUE(
        registry.insert_operation_record(identity(uuid(0), kRegistryNow + 40'000), deadline + 1));

    // Many more settled than the settled bound: every one admitted, the oldest ids forgotten.
    OperationRegistry busy(kWorker);
    // Ten more than the settled bound, so at least the first ten ids have to go. All share one
    // deadline and one time of insertion, so none goes by expiry.
    const int total = static_cast<int>(kMaxSettledOperations) + 10;
    for (int i = 0; i < total; ++i) {
        const std::string id = uuid(10'000 + i);
        ASSERT_TRUE(busy.insert_operation_record(identity(id), kRegistryNow)) << i;
        // Settling each operation before the next is admitted keeps at most one live, so the live
        // limit plays no part in this loop.
        busy.settle_operation(id);
    }
    EXPECT_EQ(busy.live_operations(), 0U);
    EXPECT_TRUE(busy.insert_operation_record(identity(uuid(10'000)), kRegistryNow))
        << "the oldest settled id went";
    // The newest settled id is still remembered, which shows that ids are dropped from the oldest
    // end.
    EXPECT_FALSE(busy.insert_operation_record(identity(uuid(10'000 + total - 1)), kRegistryNow));
}

// Orders admitted and settled 10 ms apart over a minute: at any moment exactly the ids whose
// deadline has passed are forgotten (their copies admitted), the others still refused.
TEST(OperationRegistry, ARollingWindowForgetsExactlyTheExpiredIds) {
    // Up to 3,001 consecutive orders are within their deadlines at once, about 1,000 of them live
    // and 2,000 settled. Both bounds have to be larger than that, or ids would be refused or
    // forgotten by count instead of by time.
    OperationRegistry registry(kWorker);
    constexpr int kOrders = 6'000;
    const auto created = [](int i) { return kRegistryNow + static_cast<std::uint64_t>(i) * 10; };
    for (int i = 0; i < kOrders; ++i) {
        const std::string id = uuid(i);
        ASSERT_TRUE(registry.insert_operation_record(identity(id, created(i)), created(i))) << i;
        if (i % 3 != 0) registry.settle_operation(id);  // a third stay live
    }
    // At the last order's time, the deadlines (created + 30 s) of the first 2,999 are before it
    // (order 2,998's by 10 ms); order 2,999's equals it, which keeps it.
    const std::uint64_t now = created(kOrders - 1);
    struct Case {
        int order;
        bool forgotten;
    };
    // The orders on both sides of the edge include live ones (0 and 3,000) and settled ones (1 and
    // 3,001), so both kinds are shown to expire by the same rule.
    for (const auto& c :
         {Case{0, true}, Case{1, true}, Case{2, true}, Case{2'998, true}, Case{2'999, false},
          Case{3'000, false}, Case{3'001, false}, Case{3'002, false}, Case{kOrders - 1, false}}) {
        const auto copy = registry.insert_operation_record(identity(uuid(c.order), now), now);
        EXPECT_EQ(static_cast<bool>(copy), c.forgotten) << "order " << c.order;
    }
    // Of the 3,001 kept, the 1,000 whose number is a multiple of three are live; so are the four
    // copies admitted above.
    EXPECT_EQ(registry.live_operations(), 1'000U + 4U);
}

TEST(OperationRecordStages, MoveAsTheAdapterReports) {
    // The record is built without a registry: the stage functions need only the record itself.
    OperationRecord record(identity(uuid(1)));
    EXPECT_FALSE(mark_operation_dispatched(record, record.identity().deadline_ms + 1))
        << "after the deadline";
    // The refused dispatch leaves the stage as it was, so the dispatch below, with a time before
    // the deadline, still succeeds.
    EXPECT_EQ(record.receipt().progress.worker, WorkerStage::received);

    ASSERT_TRUE(mark_operation_dispatched(record, kRegistryNow));
    mark_operation_provider_sent(record);
    // A reference has 1 to 256 characters. The two refused ones do not use up the record's chance
    // to take a valid one.
    EXPECT_FALSE(set_operation_provider_reference(record, ""));
    EXPECT_FALSE(set_operation_provider_reference(record, std::string(257, 'r')));
    ASSERT_TRUE(set_operation_provider_reference(record, std::string(256, 'r')));
    auto progress = record.receipt().progress;
    EXPECT_EQ(progress.worker, WorkerStage::accepted);
    EXPECT_EQ(progress.provider, ProviderStage::pending);
    EXPECT_TRUE(progress.milestones.provider.sent);
    ASSERT_TRUE(progress.provider_reference);

    record_operation_outcome(record, orders::order_error("operationUnavailable"));
    // The earlier progress is a copy and does not follow the record, so it is read again after the
    // outcome.
    progress = record.receipt().progress;
    EXPECT_EQ(progress.worker, WorkerStage::rejected);
    EXPECT_EQ(progress.provider, ProviderStage::not_dispatched);
    EXPECT_FALSE(progress.provider_reference);
    EXPECT_TRUE(progress.milestones.provider.sent) << "the milestones stay";
    ASSERT_TRUE(progress.error);
    EXPECT_EQ(progress.error->error_key, "OR0001.operationUnavailable");
}

TEST(OperationRecordStages, SettleFromTheHandlersAnswer) {
    struct Case {
        const char* name;
        bool dispatched;
        HandlerAck ack;
        WorkerStage worker;
        ProviderStage provider;
        const char* error_key;  // nullptr: no error
    };
    // Whether a dispatch was recorded decides how far the answer is believed. After one, a failure
    // leaves the provider stage unknown and the handler's operationInvalid gives way to
    // outcomeUnknown; without one, the same failure is a plain rejection and keeps its error.
    const Case cases[] = {
        {"ok after a dispatch", true, HandlerAck::success({}), WorkerStage::accepted,
         ProviderStage::pending, nullptr},
        {"ok without a dispatch", false, HandlerAck::success({}), WorkerStage::unknown,
         ProviderStage::unknown, "OR0001.outcomeUnknown"},
        {"failure without an error, never dispatched", false,
         HandlerAck{false, std::nullopt, std::nullopt}, WorkerStage::rejected,
         ProviderStage::not_dispatched, "OR0001.outcomeUnknown"},
        {"failure before a dispatch", false,
         HandlerAck::failure(orders::order_error("operationInvalid")), WorkerStage::rejected,
         ProviderStage::not_dispatched, "OR0001.operationInvalid"},
        {"failure after a dispatch", true,
         HandlerAck::failure(orders::order_error("operationInvalid")), WorkerStage::accepted,
         ProviderStage::unknown, "OR0001.outcomeUnknown"},
    };
    for (const Case& c : cases) {
        // Each case needs a new record, because a dispatch marked in one would carry over into the
        // next.
        OperationRecord record(identity(uuid(1)));
        if (c.dispatched) {
            ASSERT_TRUE(mark_operation_dispatched(record, kRegistryNow));
        }
        const auto receipt = settle_operation_from_reply(record, c.ack);
        EXPECT_EQ(receipt.operation_id, uuid(1));
        EXPECT_EQ(receipt.progress.worker, c.worker) << c.name;
        EXPECT_EQ(receipt.progress.provider, c.provider) << c.name;
        if (c.error_key) {
            ASSERT_TRUE(receipt.progress.error) << c.name;
            EXPECT_EQ(receipt.progress.error->error_key, c.error_key) << c.name;
        } else {
            EXPECT_FALSE(receipt.progress.error) << c.name;
        }
    }
}

TEST(OperationRecordStages, ABrokerVerdictIsNeverUndone) {
    orders::OperationProgress progress;
    progress.provider = ProviderStage::accepted;
    const auto before = progress;
    advance_operation_state(progress, orders::order_error("operationInvalid"));
    // Compares the whole progress, so the late error must not be stored either, even with the
    // stages unchanged.
    EXPECT_EQ(progress, before);
}

TEST(OperationRecordStages, AProviderRejectionCarriesTheOperation) {
    auto error =
        provider_rejected_error(ozmira_shared::error::api_error_from_code("CT0001"), "op-1");
    // The error made from the code brings no fields of its own, so the two added ones stand at
    // positions 0 and 1.
    ASSERT_EQ(error.error_fields.size(), 2u);
    EXPECT_EQ(error.error_fields[0].key, "order_operation_id");
    EXPECT_EQ(error.error_fields[0].value, "op-1");
    EXPECT_EQ(error.error_fields[1].key, "operation_provider_result");
    EXPECT_EQ(error.error_fields[1].value, "rejected");
    // Reads the fields back with the function that looks for a rejection of this operation id, so
    // writer and reader have to agree on keys and values.
    EXPECT_TRUE(orders::error_reports_provider_rejection("op-1", error.error_fields));
}

}  // namespace
