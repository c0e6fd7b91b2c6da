/*
 * Hands a non-empty position batch to the event bus as a single event, without returning the
 * outcome.
 */
#include "outbound_events/trade_position_emit_manager.hpp"

#include <utility>

#include "outbound_events/event_bus_manager.hpp"

namespace ozmira_halvo::outbound_events {

void emit_trade_positions(const platform::shell::AppHandle& app,
                          dtos::events_dtos::TraderPositionBatch batch) {
    // A batch with removals alone still goes out.
    if (batch.positions.empty() && batch.removed_positions.empty()) return;
    (void)emit_ws_event(app, WsTopic::positions, WsEvent(std::move(batch)));
}

}  // namespace ozmira_halvo::outbound_events
