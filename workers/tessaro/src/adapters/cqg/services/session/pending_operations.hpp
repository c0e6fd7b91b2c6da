// Owned copies of the session's pending order operations, taken by the order events before they
// publish, so a publication may fail or wait without holding on to the map.
#pragma once

#include <cstdint>
#include <vector>

#include "adapters/cqg/state/orders/provider_results.hpp"

namespace tessaro::adapters::cqg::services::session {

using state::orders::CqgPendingOperation;
using state::orders::CqgPendingOperations;

struct CqgReceivedOperationEntry {
    std::uint32_t request_id = 0;
    state::orders::OperationIdentity identity;

    friend bool operator==(const CqgReceivedOperationEntry&,
                           const CqgReceivedOperationEntry&) = default;
};

struct CqgProviderResultEntry {
    state::orders::OperationIdentity identity;
    std::uint32_t request_id = 0;
    state::orders::ProviderOperationResult result;

    friend bool operator==(const CqgProviderResultEntry&, const CqgProviderResultEntry&) = default;
};

// The records CQG has reported received whose "provider_received" event is not out yet, in
// request id order. A record whose event was published is not listed again, so the event goes out
// once however many messages follow.
std::vector<CqgReceivedOperationEntry> snapshot_cqg_received_operations(
    const CqgPendingOperations& operations);

// Every record that holds the broker's verdict, in request id order.
std::vector<CqgProviderResultEntry> snapshot_cqg_provider_results(
    const CqgPendingOperations& operations);

}  // namespace tessaro::adapters::cqg::services::session
