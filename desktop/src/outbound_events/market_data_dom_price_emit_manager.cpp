/*
 * Logs each depth snapshot it is given and passes it to the trading event push as an update on the
 * depth topic.
 */
#include "outbound_events/market_data_dom_price_emit_manager.hpp"

#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/codec/debug.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::outbound_events {

namespace {
constexpr const char* kDomEmitLog =
    "ozmira_halvo::outbound_events::market_data_dom_price_emit_manager";
}  // namespace

// The snapshot is taken by value and moved into the event, so the log line must come first. The
// push result is dropped because the bus has already logged and reported a failure.
void emit_market_data_dom(const platform::shell::AppHandle& app,
                          ozmira_shared::nats::nats_payload::MarketDataDomPrice dom) {
    // One line per tick, as every other pushed record has; kept deliberately (measured).
    OZ_LOG_INFO(kDomEmitLog, "[MD] Received market data DOM tick: {}",
                ozmira_shared::codec::debug_text(dom));
    (void)emit_ws_event(app, WsTopic::md_dom,
                        WsEvent(dtos::events_dtos::TradeMdDomPriceUpdateEvent{std::move(dom)}));
}

}  // namespace ozmira_halvo::outbound_events
