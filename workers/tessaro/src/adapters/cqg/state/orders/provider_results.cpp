/*
 * Builds the verdict's result in a local value and moves it into the pending record as the last
 * step, so the record goes from no result to a complete one.
 */
#include "adapters/cqg/state/orders/provider_results.hpp"

#include <string>
#include <utility>

#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace tessaro::adapters::cqg::state::orders {

void record_cqg_provider_result(CqgPendingOperation& operation, bool accepted,
                                std::optional<std::uint32_t> provider_error_code) {
    // Set ahead of the early return, so a repeated verdict marks the record received too.
    operation.received = true;
    if (operation.result) return;
    ProviderOperationResult result;
    result.operation_id = operation.identity.operation_id;
    // front() on an empty list is undefined, hence the check.
    if (!operation.identity.accounts.empty()) result.account = operation.identity.accounts.front();
    result.accepted = accepted;
    result.inferred = false;
    if (!accepted) {
        auto error = ozmira_shared::domain::orders::order_error("operationRejected");
        if (provider_error_code) {
            error.with_field("provider_error_code", std::to_string(*provider_error_code));
        }
        result.error = std::move(error);
    }
    operation.result = std::move(result);
}

}  // namespace tessaro::adapters::cqg::state::orders
