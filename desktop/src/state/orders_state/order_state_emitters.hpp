// Where orders enter the order cache and leave it for the front end: an order update a worker
// reported (applied under the route fence by the order route, pushed after it), and an order
// operation's outcome that the journal hands back (applied only while its route is current).
// Each push is "trade-order-update" on "trade:orders", one per changed entry, in key order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::state::orders_state {

// Stamps the update's reception time (`latency.backend_received_ms`, the runtime's wall clock)
// and stores it under its identity key with the next sequence number; the view to push. None when
// the order has no identity key (it could never be matched again) or no order cache is registered.
std::optional<OrderWithSeq> order_state_apply_and_alert(
    const platform::shell::AppHandle& app, ozmira_shared::nats::nats_payload::Order order);

// Pushes each view and hands each order to the operation journal (whose pending operations it may
// settle) under the session's owner profile and the route's adapter kind.
void emit_orders_changed(const platform::shell::AppHandle& app,
                         const std::optional<std::string>& owner_profile,
                         std::string_view adapter_kind, const std::vector<OrderWithSeq>& views);

// Under the route fence: when the operation's owner is the signed-in one and the worker running
// for its target is that very worker, its amendment state goes to the cached orders it concerns,
// and the entries that changed are pushed afterwards. Otherwise, or without an order cache,
// nothing happens.
void apply_operation_to_order_state(const platform::shell::AppHandle& app,
                                    const std::string& owner_profile,
                                    const ozmira_shared::domain::orders::OrderOperation& operation);

}  // namespace ozmira_halvo::state::orders_state
