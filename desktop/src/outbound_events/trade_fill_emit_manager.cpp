/*
 * Logs a trade fill and pushes it on the fills topic, either as a fill update or as a
 * normalization update. Both functions share the topic, so a listener tells them apart by the
 * event kind.
 */
#include "outbound_events/trade_fill_emit_manager.hpp"

#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/codec/debug.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::outbound_events {

namespace {
constexpr const char* kTradeFillEmitLog = "ozmira_halvo::outbound_events::trade_fill_emit_manager";
}  // namespace

void emit_trade_fill(const platform::shell::AppHandle& app,
                     domain::tessaro_dm::TradeFillWithSeq fill) {
    // Formatted before the push, which moves the fill away.
    OZ_LOG_INFO(kTradeFillEmitLog, "[TradeFill] Received trade fill: {}",
                ozmira_shared::codec::debug_text(fill));
    (void)emit_ws_event(app, WsTopic::trades_fills,
                        WsEvent(dtos::events_dtos::TradeFillUpdateEvent{std::move(fill)}));
}

// Takes the same record as emit_trade_fill but wraps it in a different event type; swapping the
// two calls would still compile, yet would send the wrong kind.
void emit_trade_fill_normalization(const platform::shell::AppHandle& app,
                                   domain::tessaro_dm::TradeFillWithSeq fill) {
    OZ_LOG_INFO(kTradeFillEmitLog, "[TradeFill] Received trade fill normalization: {}",
                ozmira_shared::codec::debug_text(fill));
    (void)emit_ws_event(
        app, WsTopic::trades_fills,
        WsEvent(dtos::events_dtos::TradeFillNormalizationUpdateEvent{std::move(fill)}));
}

}  // namespace ozmira_halvo::outbound_events
