/*
 * Logs each websocket state report and then wraps it in its own event type for the event bus, both
 * kinds on the same telemetry topic. The log line comes first, so a report is on record even when
 * its push fails.
 */
#include "outbound_events/ws_emit_manager.hpp"

#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/codec/debug.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::outbound_events {

namespace {
constexpr const char* kWsEmitLog = "ozmira_halvo::outbound_events::ws_emit_manager";
}  // namespace

// The push's result is dropped here, so a caller cannot learn from this function whether the event
// went out.
void emit_ws_connection_status(const platform::shell::AppHandle& app,
                               ozmira_shared::nats::nats_payload::ConnectionStatusEvent status) {
    OZ_LOG_INFO(kWsEmitLog, "[WS] Received connection status event: {}",
                ozmira_shared::codec::debug_text(status));
    (void)emit_ws_event(app, WsTopic::ws_telemetry,
                        WsEvent(dtos::events_dtos::TradeWsStatusEvent{status}));
}

void emit_ws_ping_stats(const platform::shell::AppHandle& app,
                        const dtos::events_dtos::TradeWsPingTelemetry& stats) {
    OZ_LOG_INFO(kWsEmitLog, "[WS] Received websocket ping stats event: {}",
                ozmira_shared::codec::debug_text(stats));
    (void)emit_ws_event(app, WsTopic::ws_telemetry,
                        WsEvent(dtos::events_dtos::TradeWsPingStatsEvent{stats}));
}

}  // namespace ozmira_halvo::outbound_events
