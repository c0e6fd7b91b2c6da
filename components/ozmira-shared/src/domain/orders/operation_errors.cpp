/*
 * Builds the errors of order operations and reads them back. An unknown outcome or a provider
 * rejection travels as key and value fields inside the error, so the writers and readers here must
 * agree on both.
 */
#include "ozmira_shared/domain/orders/operation_errors.hpp"

#include <algorithm>
#include <string>

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_shared::domain::orders {

// The key is the shared code, a dot and the reason, so "outcomeUnknown" ends the key as
// ".outcomeUnknown".
error::ApiError order_error(std::string_view reason) {
    std::string key(kOrderErrorCode);
    key.push_back('.');
    key.append(reason);
    return error::api_error_from_code(kOrderErrorCode).with_key(key);
}

error::ApiError outcome_unknown_error() {
    return with_outcome_unknown_field(order_error("outcomeUnknown"));
}

// Adds the mark that has_unknown_outcome looks for and removes the action from the error.
error::ApiError with_outcome_unknown_field(error::ApiError error) {
    return std::move(error).without_action().with_field(kOperationOutcomeField, "unknown");
}

bool has_unknown_outcome(const error::ApiError& error) {
    return std::any_of(error.error_fields.begin(), error.error_fields.end(),
                       [](const error::ApiErrorField& f) {
                           return f.key == kOperationOutcomeField && f.value == "unknown";
                       });
}

bool error_reports_provider_rejection(std::string_view operation_id,
                                      const std::vector<error::ApiErrorField>& fields) {
    const auto has = [&](std::string_view key, std::string_view value) {
        return std::any_of(fields.begin(), fields.end(), [&](const error::ApiErrorField& f) {
            return f.key == key && f.value == value;
        });
    };
    // An unknown outcome outweighs a rejection mark in the same list.
    if (has(kOperationOutcomeField, "unknown")) return false;
    const auto named =
        std::find_if(fields.begin(), fields.end(), [&](const error::ApiErrorField& f) {
            return f.key == kOrderOperationIdField && f.value == operation_id;
        });
    // Both fields are needed: a rejection that names another operation does not count.
    return named != fields.end() && has(kOperationProviderResultField, "rejected");
}

}  // namespace ozmira_shared::domain::orders
