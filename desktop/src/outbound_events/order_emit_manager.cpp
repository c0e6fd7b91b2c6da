/*
 * Wraps order views as update events and pushes them one at a time on the orders topic, dropping
 * the results because the bus reports failures itself.
 */
#include "outbound_events/order_emit_manager.hpp"

#include "outbound_events/event_bus_manager.hpp"

namespace ozmira_halvo::outbound_events {

void emit_order_view(const platform::shell::AppHandle& app, dtos::orders_dtos::OrderWithSeq view) {
    (void)emit_ws_event(app, WsTopic::orders,
                        WsEvent(dtos::events_dtos::TradeOrderUpdateEvent{std::move(view)}));
}

void emit_order_views(const platform::shell::AppHandle& app,
                      const std::vector<dtos::orders_dtos::OrderWithSeq>& views) {
    // A failed push does not stop the loop, so later views still go out; an empty list pushes
    // nothing.
    for (const auto& view : views)
        (void)emit_ws_event(app, WsTopic::orders,
                            WsEvent(dtos::events_dtos::TradeOrderUpdateEvent{view}));
}

}  // namespace ozmira_halvo::outbound_events
