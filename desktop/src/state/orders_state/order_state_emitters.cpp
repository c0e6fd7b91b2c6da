/*
 * Runs a received order through the order book and, once it is stored, through the order alerts,
 * gathering the outcome in one record, and separately looks up a fill's client order id in the
 * same book; without a book neither does anything.
 */
#include "state/orders_state/order_state_emitters.hpp"

#include "ozmira_shared/async/runtime.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace ozmira_halvo::state::orders_state {

namespace np = ozmira_shared::nats::nats_payload;

OrderEmitRecord order_state_apply_and_alert(const platform::shell::AppHandle& app, np::Order order,
                                            bool ctp_identity) {
    OrderEmitRecord record;
    auto book = app.try_state<OrderState>();
    if (!book) return record;
    const auto& clock = app.runtime().wall_clock();
    order.latency.backend_received_ms = clock.now_unix_ms();
    // Copied before the move below, after which `order` can no longer be relied on for its error.
    record.received_error = order.error;
    record.result = book->apply_incoming_order(std::move(order), ctp_identity);
    if (record.result.kind == IncomingOrderResult::Kind::stored) {
        if (auto alerts = app.try_state<OrderAlertState>())
            record.changed_alerts =
                alerts->apply_order_update(record.result.view->order, clock.now_unix_ms());
    }
    // Runs whatever the result kind, so an update that was not stored still carries the owner
    // profile.
    if (app.try_state<auth_state::SessionState>())
        if (auto owner = auth_state::operation_owner_profile(app)) record.owner_profile = *owner;
    return record;
}

void enrich_fill_client_order_id(const platform::shell::AppHandle& app, np::TradeFill& fill) {
    auto book = app.try_state<OrderState>();
    if (!book) return;
    if (auto client_order_id = book->fill_client_order_id(fill))
        fill.client_order_id = std::move(*client_order_id);
}

}  // namespace ozmira_halvo::state::orders_state
