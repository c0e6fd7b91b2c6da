/*
 * Both functions walk the session's pending operations once and copy out the matching records.
 * They leave the map and its flags as they were, so marking a record as published remains the
 * caller's step.
 */
#include "adapters/cqg/services/session/pending_operations.hpp"

#include <utility>

#include "adapters/cqg/services/orders/order_events.hpp"

namespace tessaro::adapters::cqg::services::session {

std::vector<CqgReceivedOperationEntry> snapshot_cqg_received_operations(
    const CqgPendingOperations& operations) {
    std::vector<CqgReceivedOperationEntry> entries;
    for (const auto& [request_id, operation] : operations) {
        if (operation.received && !operation.received_published) {
            entries.push_back({request_id, operation.identity});
        }
    }
    return entries;
}

std::vector<CqgProviderResultEntry> snapshot_cqg_provider_results(
    const CqgPendingOperations& operations) {
    std::vector<CqgProviderResultEntry> entries;
    for (const auto& [request_id, operation] : operations) {
        // The verdict is the only condition, so a later call lists the record again while it keeps
        // its result.
        if (operation.result)
            entries.push_back({operation.identity, request_id, *operation.result});
    }
    return entries;
}

}  // namespace tessaro::adapters::cqg::services::session
