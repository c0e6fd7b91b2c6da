// The broker's verdicts on a CQG session's order requests: recorded once (the first stands, the
// received flag always set), the rejection's code as unsigned decimal, and the two snapshots the
// order events publish from, in request id order, a published received event not listed again.
#include "adapters/cqg/state/orders/provider_results.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/services/session/pending_operations.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace tessaro::adapters::cqg::state::orders {
namespace {

using ozmira_shared::error::ApiErrorField;

CqgPendingOperation pending_operation(std::string operation_id,
                                      std::vector<std::string> accounts = {"ACC-1", "ACC-2"}) {
    CqgPendingOperation operation;
    operation.identity.operation_id = std::move(operation_id);
    operation.identity.accounts = std::move(accounts);
    operation.cl_order_id = "cl-" + operation.identity.operation_id;
    operation.account_id = 17;
    return operation;
}

TEST(CqgProviderResults, TheFirstVerdictStandsAndEveryVerdictMarksReceived) {
    const struct {
        const char* name;
        bool accepted;
        std::optional<std::uint32_t> code;
        std::optional<std::string> code_field;  // none: no error; "" : error without the field
    } cases[] = {
        {"accepted", true, std::nullopt, std::nullopt},
        // A code beside an acceptance is not an error.
        {"accepted with a code", true, 4U, std::nullopt},
        {"rejected without a code", false, std::nullopt, ""},
        {"rejected with code 0", false, 0U, "0"},
        {"rejected with the largest code", false, 4294967295U, "4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CqgPendingOperation operation = pending_operation("op-1");
        record_cqg_provider_result(operation, c.accepted, c.code);
        EXPECT_TRUE(operation.received);
        EXPECT_FALSE(operation.received_published);
        ASSERT_TRUE(operation.result);
        const ProviderOperationResult& result = *operation.result;
        EXPECT_EQ(result.operation_id, "op-1");
        EXPECT_EQ(result.account, "ACC-1");
        EXPECT_EQ(result.accepted, c.accepted);
        EXPECT_FALSE(result.inferred);
        if (!c.code_field) {
            EXPECT_FALSE(result.error);
            continue;
        }
        ASSERT_TRUE(result.error);
        auto expected = ozmira_shared::domain::orders::order_error("operationRejected");
        if (!c.code_field->empty()) expected.with_field("provider_error_code", *c.code_field);
        EXPECT_EQ(*result.error, expected);
        EXPECT_EQ(result.error->error_key, std::optional<std::string>("OR0001.operationRejected"));
    }
}

TEST(CqgProviderResults, ALaterVerdictChangesNothingButTheReceivedFlag) {
    CqgPendingOperation operation = pending_operation("op-2");
    record_cqg_provider_result(operation, false, 7U);
    const std::optional<ProviderOperationResult> rejection = operation.result;
    operation.received = false;  // as if cleared: the second verdict sets it again
    record_cqg_provider_result(operation, true, std::nullopt);
    EXPECT_TRUE(operation.received);
    EXPECT_EQ(operation.result, rejection);
    record_cqg_provider_result(operation, false, 9U);
    EXPECT_EQ(operation.result, rejection);
    ASSERT_TRUE(operation.result->error);
    EXPECT_EQ(operation.result->error->error_fields,
              (std::vector<ApiErrorField>{{"provider_error_code", "7"}}));

    // An identity without accounts (never admitted so) still gets a result, with an empty account.
    CqgPendingOperation bare = pending_operation("op-3", {});
    record_cqg_provider_result(bare, true, std::nullopt);
    ASSERT_TRUE(bare.result);
    EXPECT_EQ(bare.result->account, "");
    EXPECT_TRUE(bare.result->accepted);
}

TEST(CqgPendingOperationSnapshots, ListRecordsInRequestIdOrderOnce) {
    namespace session = services::session;
    CqgPendingOperations operations;
    for (const std::uint32_t id : {9U, 3U, 5U, 4294967295U, 0U}) {
        operations.emplace(id, pending_operation("op-" + std::to_string(id)));
    }
    record_cqg_provider_result(operations.at(9), true, std::nullopt);
    operations.at(3).received = true;                         // received, no verdict yet
    record_cqg_provider_result(operations.at(5), false, 4U);  // rejected: in both lists
    record_cqg_provider_result(operations.at(4294967295U), true, std::nullopt);
    operations.at(4294967295U).received_published = true;  // its received event is out
    // 0: created, neither received nor answered: in neither list.

    const auto received = session::snapshot_cqg_received_operations(operations);
    std::vector<std::uint32_t> received_ids;
    for (const auto& entry : received) {
        received_ids.push_back(entry.request_id);
        EXPECT_EQ(entry.identity, operations.at(entry.request_id).identity);
    }
    EXPECT_EQ(received_ids, (std::vector<std::uint32_t>{3, 5, 9}));

    const auto results = session::snapshot_cqg_provider_results(operations);
    std::vector<std::uint32_t> result_ids;
    for (const auto& entry : results) {
        result_ids.push_back(entry.request_id);
        EXPECT_EQ(entry.identity, operations.at(entry.request_id).identity);
        EXPECT_EQ(entry.result, *operations.at(entry.request_id).result);
    }
    EXPECT_EQ(result_ids, (std::vector<std::uint32_t>{5, 9, 4294967295U}));
    ASSERT_TRUE(results.front().result.error);

    // Once the received events are published, the next message lists none of them again; the
    // results stay listed until the order events remove their records.
    for (const auto& entry : received) operations.at(entry.request_id).received_published = true;
    EXPECT_TRUE(session::snapshot_cqg_received_operations(operations).empty());
    EXPECT_EQ(session::snapshot_cqg_provider_results(operations).size(), 3U);

    // The snapshots are copies: the map may change under a publication.
    operations.clear();
    EXPECT_EQ(results.back().result.operation_id, "op-4294967295");
    EXPECT_TRUE(session::snapshot_cqg_received_operations(operations).empty());
    EXPECT_TRUE(session::snapshot_cqg_provider_results(operations).empty());
}

}  // namespace
}  // namespace tessaro::adapters::cqg::state::orders
