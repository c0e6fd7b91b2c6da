// The bodies of the front end's order commands: each order operation hands the request to the
// order services and answers "success" once the operation is on its way (its outcome reaches the
// page later, as order events), or the service's error as it stands; the snapshot answers every
// order the book holds.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "domain/metadata_dm/contract_selection_dm.hpp"
#include "dtos/orders_dtos/order_dto.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::orders_api {

// "order_snapshot": every order's view, ordered by seq, and the last seq handed out. A page loads
// it, then follows "trade-order-update" events, keeping each order's view of the highest seq.
dtos::orders_dtos::OrderSnapshot order_snapshot(const platform::shell::AppHandle& app);

// "outright_order_ops": an outright add, amend or cancel, optionally with the instrument the page
// chose it from.
boost::asio::awaitable<ozmira_shared::Result<std::string>> outright_order_ops(
    platform::shell::AppHandle app, ozmira_shared::nats::nats_payload::OutrightOrderRequest request,
    std::optional<domain::metadata_dm::ContractSelection> instrument);

// "strategy_order_ops": a strategy add, amend or control.
boost::asio::awaitable<ozmira_shared::Result<std::string>> strategy_order_ops(
    platform::shell::AppHandle app,
    ozmira_shared::nats::nats_payload::StrategyOrderRequest request);

// "reconcile_order_amendment": settles the amendment chain left "unknown" from the worker's
// answers, named by the order row's connection, trading account and the chain's original client
// order id; never sends an order.
boost::asio::awaitable<ozmira_shared::Result<std::string>> reconcile_order_amendment(
    platform::shell::AppHandle app, std::string connection_id, std::string account,
    std::string client_order_id);

}  // namespace ozmira_halvo::api::orders_api
