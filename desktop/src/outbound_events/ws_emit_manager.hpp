// The pushes of a broker session's websocket state on "trade:ws:telemetry": its connection status
// ("trade-ws-status") and its ping telemetry ("trade-ws-ping-stats").
#pragma once

#include "dtos/events_dtos/trade_events_dto.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::outbound_events {

void emit_ws_connection_status(const platform::shell::AppHandle& app,
                               ozmira_shared::nats::nats_payload::ConnectionStatusEvent status);
void emit_ws_ping_stats(const platform::shell::AppHandle& app,
                        const dtos::events_dtos::TradeWsPingTelemetry& stats);

}  // namespace ozmira_halvo::outbound_events
