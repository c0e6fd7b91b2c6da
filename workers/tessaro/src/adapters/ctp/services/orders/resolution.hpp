// The orders an operation names by identifier (an order reference, an alias or a "ctp:" id),
// each resolved to its canonical `Order` only when the registry knows it in a settled state: its
// outcome established and its fills covering every volume the front reported. Reads the registry
// only; the set of references resolved so far belongs to the caller's one request.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/domain/orders/registry.hpp"
#include "main/result.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace tessaro::adapters::ctp::services::orders {

using CtpResolvedReferences = std::set<std::string, std::less<>>;

// The order `identifier` names, its reference added to `resolved`: CT0001.reconciliationRequired
// for an identifier that names no order of the registry, or one unresolved or with fills short of
// (or beyond) its reported volume; CT0001.invalidOrder for an order `resolved` already holds
// (named twice in one request). A refusal after the second step leaves the reference in
// `resolved`, as the request fails as a whole.
Result<ozmira_shared::nats::nats_payload::Order> resolve_ctp_order(
    std::string_view identifier, const domain::orders::CtpOrderRegistry& registry,
    CtpResolvedReferences& resolved);

// The orders of 1 to 64 distinct `identifiers` (CT0001.invalidOrder otherwise), in their order,
// under one set of resolved references: the first refusal is the result.
Result<std::vector<ozmira_shared::nats::nats_payload::Order>> resolve_ctp_orders(
    const std::vector<std::string>& identifiers, const domain::orders::CtpOrderRegistry& registry);

}  // namespace tessaro::adapters::ctp::services::orders
