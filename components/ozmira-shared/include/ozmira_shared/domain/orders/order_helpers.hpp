// Small pure helpers of the order services: the scope (accounts, action, order ids) of a request,
// the keys of the order and fill caches, and whether a worker's connection status ends its route.
//
// Elsewhere: the owner profile's digest is codec::sha256_hex (codec/hash.hpp), the text form of an
// error error::to_display_string, the optional date-only normaliser
// utils::date::normalize_optional_date_only and the futures month code utils::futures_month_code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"

namespace ozmira_shared::domain::orders {

// What becomes `accounts`, `action` and `order_ids` of an operation's identity.
struct OperationScope {
    std::vector<std::string> accounts;
    OperationAction action = OperationAction::submit;
    std::vector<std::string> order_ids;

    friend bool operator==(const OperationScope&, const OperationScope&) = default;
};

// add: the order's account and client order id ("submit"); cancel: the request's routing account
// (empty when absent) and the cancel's client order id; amend: the amend's account and client
// order id. One entry in each list.
OperationScope outright_operation_scope(const nats::nats_payload::OutrightOrderRequest& request);

// add: the order's accounts, sorted and each once, and its client order id ("submit"); control:
// the routing account (empty when absent), the verb as the action, the order id; amend: the
// routing account, "amend", the order id.
OperationScope strategy_operation_scope(const nats::nats_payload::StrategyOrderRequest& request);

// The key of the order and fill caches: the id alone without a scope, otherwise the compact JSON
// array [scope, account (empty when absent), id].
std::string compose_key(const std::optional<std::string>& scope,
                        const std::optional<std::string>& account, std::string_view id);

// A worker status that ends the route: the same non-zero generation, adapter kind and connection,
// and "disconnected" or "failed".
bool status_ends_worker_route(const nats::nats_payload::WorkerConnectionStatus& status,
                              const AuthDisconnectRequest& route);

}  // namespace ozmira_shared::domain::orders
