/*
 * Checks how order errors are built, marked and recognised. The builders give an error record with
 * code, key, message, action and fields; marking sets the operation_outcome field to "unknown" and
 * leaves no action. The predicates then read those same fields back, to tell an unknown outcome
 * from a provider's rejection of one particular operation.
 */
#include "ozmira_shared/domain/orders/operation_errors.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_shared::domain::orders {
namespace {

using Fields = std::vector<error::ApiErrorField>;

TEST(OrderOperationErrors, Builders) {
    const error::ApiError rejected = order_error("operationRejected");
    EXPECT_EQ(rejected.error_code, "OR0001");
    EXPECT_EQ(rejected.error_key, "OR0001.operationRejected");
    EXPECT_EQ(rejected.error_msg, "Failed to process order event: {detail}");
    EXPECT_EQ(rejected.error_action, "RETRY");
    EXPECT_TRUE(rejected.error_fields.empty());

    // An unknown outcome carries no RETRY action, unlike the rejection above.
    const error::ApiError unknown = outcome_unknown_error();
    EXPECT_EQ(unknown.error_code, "OR0001");
    EXPECT_EQ(unknown.error_key, "OR0001.outcomeUnknown");
    EXPECT_EQ(unknown.error_msg, "Failed to process order event: {detail}");  // placeholder stays
    EXPECT_EQ(unknown.error_action, std::nullopt);
    EXPECT_EQ(unknown.error_fields, (Fields{{"operation_outcome", "unknown"}}));

    error::ApiError other = order_error("amendmentUnresolved");
    other.error_fields = {{"detail", "x"}, {"operation_outcome", "known"}};
    // The existing "known" is overwritten where it stands, so the field is not listed twice and
    // "detail" stays first.
    const error::ApiError marked = with_outcome_unknown_field(other);
    EXPECT_EQ(marked.error_fields, (Fields{{"detail", "x"}, {"operation_outcome", "unknown"}}));
    EXPECT_EQ(marked.error_action, std::nullopt);
    EXPECT_EQ(marked.error_key, "OR0001.amendmentUnresolved");
    // The records keep the placeholder; shown, it never appears.
    EXPECT_EQ(error::to_display_string(rejected), "[OR0001] Failed to process order event");
    // The detail field fills the placeholder; without one, as above, the colon before it goes too.
    EXPECT_EQ(error::to_display_string(marked), "[OR0001] Failed to process order event: x");
}

TEST(OrderOperationErrors, Marks) {
    error::ApiError e = order_error("x");
    // The value is compared with its case, so "Unknown" does not count.
    e.error_fields = {{"operation_outcome", "Unknown"}};
    EXPECT_FALSE(has_unknown_outcome(e));
    e.error_fields = {{"operation_outcome", "unknown"}};
    EXPECT_TRUE(has_unknown_outcome(e));

    const Fields rejection{{"order_operation_id", "op1"},
                           {"operation_provider_result", "rejected"}};
    EXPECT_TRUE(error_reports_provider_rejection("op1", rejection));
    EXPECT_FALSE(error_reports_provider_rejection("op2", rejection));
    Fields with_unknown = rejection;
    // An unknown outcome outweighs the rejected result, even with a matching operation id.
    with_unknown.push_back({"operation_outcome", "unknown"});
    EXPECT_FALSE(error_reports_provider_rejection("op1", with_unknown));
    // Neither field is enough alone: the id and the "rejected" result must both be there.
    EXPECT_FALSE(error_reports_provider_rejection("op1", Fields{{"order_operation_id", "op1"}}));
    EXPECT_FALSE(
        error_reports_provider_rejection("op1", Fields{{"operation_provider_result", "rejected"}}));
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
