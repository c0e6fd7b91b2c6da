/*
 * Passes one order book record on according to the kind of its result. A stored order goes to the
 * journal, the order view and the audit trail, in that order; a failed one becomes a websocket
 * error. The function owns the record and moves parts out of it, so each part has to be read
 * before it is moved.
 */
#include "services/orders_services/order_update_emit.hpp"

#include "outbound_events/error_emit_manager.hpp"
#include "outbound_events/order_emit_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/orders_services/order_update_audit.hpp"

namespace ozmira_halvo::services::orders_services {

using state::orders_state::IncomingOrderResult;

void emit_orders_changed(const platform::shell::AppHandle& app,
                         state::orders_state::OrderEmitRecord record,
                         const std::optional<std::string>& connection) {
    // Stands before the switch so that changed alerts go out for failed and ignored results too.
    emit_order_alerts_for_orders(app, std::move(record.changed_alerts));
    switch (record.result.kind) {
        case IncomingOrderResult::Kind::stored: {
            auto& view = *record.result.view;
            // The journal matches what the worker said, not the marker the book lays over it.
            auto observed = view.order;
            // Only the copy gets the received error; the audit event is built from view.order,
            // which keeps its own.
            observed.error = std::move(record.received_error);
            journal_observe_emitted_order(app, record.owner_profile, connection, observed);
            // The audit event is read off the view before the view itself goes out.
            auto audit = order_update_audit_event(view.order, connection,
                                                  app.runtime().wall_clock().now_unix_ms());
            outbound_events::emit_order_view(app, std::move(view));
            (void)emit_order_audit_appended(app, std::move(audit));
            break;
        }
        case IncomingOrderResult::Kind::failed:
            outbound_events::emit_websocket_error(app, std::move(*record.result.error));
            break;
        case IncomingOrderResult::Kind::ignored:
            break;
    }
}

}  // namespace ozmira_halvo::services::orders_services
