// Where an order update a worker reported enters the order cache (applied under the route fence
// by the order route, which pushes it afterwards: outbound_events/order_emit_manager). An order
// operation's outcome reaches the cache through the operation journal's gate
// (services/orders_services, `apply_operation_to_order_state`).
#pragma once

#include <optional>

#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::state::orders_state {

// Stamps the update's reception time (`latency.backend_received_ms`, the runtime's wall clock)
// and stores it under its identity key with the next sequence number; the view to push. None when
// the order has no identity key (it could never be matched again) or no order cache is registered.
std::optional<OrderWithSeq> order_state_apply_and_alert(
    const platform::shell::AppHandle& app, ozmira_shared::nats::nats_payload::Order order);

}  // namespace ozmira_halvo::state::orders_state
