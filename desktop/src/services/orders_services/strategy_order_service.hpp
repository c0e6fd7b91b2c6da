// Strategy order operations: an add, a control (cancel, pause, resume) or an amend of an order on
// a strategy contract, routed to the one connection all its accounts share, re-checked after the
// wait for the NATS client, and handed to the operation dispatch. Nothing is written to the order
// state here: a strategy order enters it through the worker's order updates.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::orders_services {

inline constexpr std::string_view kStrategyOrderServiceLog =
    "ozmira_halvo::services::orders_services::strategy_order_service";

using state::trading_account_state::AccountRoute;

// The request subject of an order domain ("outright-order", "strategy-order") on the route's
// broker scope: broker.<adapter>.<connection>.<domain>.ops.req.
ozmira_shared::Result<std::string> order_route_subject(const AccountRoute& route,
                                                       std::string_view order_domain);

// The service behind the command "strategy_order_ops". Nothing on success.
boost::asio::awaitable<ozmira_shared::Result<void>> run_strategy_operation(
    platform::shell::AppHandle app,
    ozmira_shared::nats::nats_payload::StrategyOrderRequest request);

}  // namespace ozmira_halvo::services::orders_services
