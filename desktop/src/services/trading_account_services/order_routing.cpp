/*
 * Narrows the registry's candidates for each account to a single route and insists that the whole
 * list agrees on it. The single-account form goes through the list form, so both refuse by the
 * same rule.
 */
#include "services/trading_account_services/order_routing.hpp"

#include <utility>

#include "services/metadata_services/adapter_route_service.hpp"

namespace ozmira_halvo::services::trading_account_services {

using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {
ozmira_shared::error::ApiError order_routing_unavailable() {
    return metadata_services::runtime_adapter_unavailable_error(
        metadata_services::AdapterCapability::orders);
}
}  // namespace

Result<AccountRoute> resolve_order_account_checked(
    const state::trading_account_state::TradingAccountState& registry,
    const std::vector<std::string>& accounts, const std::optional<std::string>& connection_id) {
    std::optional<AccountRoute> resolved;
    for (const auto& account : accounts) {
        // If the account is found on c1 and c2, it is refused without a connection id, while c1 as
        // connection id leaves one route and passes.
        auto routes = registry.trading_account_find_for_order(account);
        if (connection_id)
            std::erase_if(routes, [&](const AccountRoute& route) {
                return route.connection_id != *connection_id;
            });
        // Covers none as well as several.
        if (routes.size() != 1) return Err(order_routing_unavailable());
        // Whole routes are compared, not just their connection ids.
        if (resolved && *resolved != routes.front()) return Err(order_routing_unavailable());
        resolved = std::move(routes.front());
    }
    // Only an empty account list gets here without a route.
    if (!resolved) return Err(order_routing_unavailable());
    return std::move(*resolved);
}

Result<AccountRoute> resolve_order_account(
    const state::trading_account_state::TradingAccountState& registry, std::string_view account,
    const std::optional<std::string>& connection_id) {
    return resolve_order_account_checked(registry, {std::string(account)}, connection_id);
}

}  // namespace ozmira_halvo::services::trading_account_services
