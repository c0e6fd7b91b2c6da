// VKM order updates as canonical orders: the outright update ("pbOrderInfo") and the strategy
// (parent) update ("pbStrategyOrderInfo"), through the session's code tables. The order-update
// handler publishes what these give, and the provider results read an order's status and identity
// through them, so both see one order the same way.
#pragma once

#include <optional>

#include "adapters/vkm/dtos/orders/trade_order_dto.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace tessaro::adapters::vkm::domain::orders::trade_order_mapping {

namespace payload = ozmira_shared::nats::nats_payload;
using Mappings = std::optional<payload::EnumMappings>;

// The canonical order of an outright update; no latency stamps yet.
payload::Order map_vkm_trade_order(dtos::orders::trade_order_dto::VkmTradeOrder order,
                                   const Mappings& mappings);

// The canonical order of a strategy (parent) update, with the per-leg flags; no latency stamps.
payload::Order map_vkm_strategy_trade_order(
    dtos::orders::trade_order_dto::VkmStrategyTradeOrder order, const Mappings& mappings);

// Filled, cancelled, expired, rejected or balance-cancelled: the order works no more, so nothing of
// it remains at the back end and no operation changes it again.
bool vkm_order_ended(payload::CanonicalOrderStatus status);

}  // namespace tessaro::adapters::vkm::domain::orders::trade_order_mapping
