// The errors of the order operation layer: one code, "OR0001", told apart by the key
// "OR0001.<reason>", and two marks that ride on them as fields:
// - the outcome-unknown mark (`operation_outcome` = "unknown"): the program does not know whether
//   the operation took effect, so such an error never suggests a retry (it has no action);
// - the provider-rejection mark (`order_operation_id` = the operation id together with
//   `operation_provider_result` = "rejected"): the broker rejected that operation.
#pragma once

#include <string_view>
#include <vector>

#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_shared::domain::orders {

inline constexpr std::string_view kOrderErrorCode = "OR0001";
inline constexpr std::string_view kOperationOutcomeField = "operation_outcome";
inline constexpr std::string_view kOrderOperationIdField = "order_operation_id";
inline constexpr std::string_view kOperationProviderResultField = "operation_provider_result";

// The catalogue's OR0001 (message "Failed to process order event: {detail}", action "RETRY")
// with the key "OR0001.<reason>" and no fields.
error::ApiError order_error(std::string_view reason);

// "OR0001.outcomeUnknown" with the outcome-unknown mark and no action.
error::ApiError outcome_unknown_error();

// The same error without its action and with the outcome-unknown mark (replacing another value of
// that field); code, message, key and the other fields stay.
error::ApiError with_outcome_unknown_field(error::ApiError error);

// Whether a field `operation_outcome` holds exactly "unknown".
bool has_unknown_outcome(const error::ApiError& error);

// Whether the fields say that the broker rejected operation `operation_id`: the first field
// `order_operation_id` with that value, a field `operation_provider_result` = "rejected", and no
// outcome-unknown mark.
bool error_reports_provider_rejection(std::string_view operation_id,
                                      const std::vector<error::ApiErrorField>& fields);

}  // namespace ozmira_shared::domain::orders
