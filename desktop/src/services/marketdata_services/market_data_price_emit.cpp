/*
 * Fans one applied price out to the websocket topics and the Greeks queue, then gives the price
 * back to the caller. The results of the pushes and of the enqueue are discarded, so a tick
 * dropped by a full queue changes nothing for the caller.
 */
#include "services/marketdata_services/market_data_price_emit.hpp"

#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace events = dtos::events_dtos;

ozmira_shared::nats::nats_payload::MarketDataPrice emit_price_updates(
    const platform::shell::AppHandle& app, state::broker_state::PriceApplyResult applied) {
    // The event needs a value, so a change flag without decimals sends no metadata.
    if (applied.decimals_changed && applied.price_decimals) {
        (void)outbound_events::emit_ws_event(
            app, outbound_events::WsTopic::md_price_metadata,
            outbound_events::WsEvent(events::TradeMdPriceMetadataUpdateEvent{
                {applied.price.contract_id, *applied.price_decimals}}));
    }
    (void)outbound_events::emit_ws_event(
        app, outbound_events::WsTopic::md_price,
        outbound_events::WsEvent(events::TradeMdPriceUpdateEvent{applied.price}));
    const auto greeks = app.state<state::marketdata_state::MarketDataGreeksSubState>();
    // Checking here keeps unwatched contracts from using up the queue's capacity.
    if (state::marketdata_state::market_data_active_keys(greeks->subscriptions(),
                                                         applied.price.contract_id)) {
        const auto now = static_cast<std::int64_t>(app.runtime().wall_clock().now_unix_ms());
        (void)app.state<GreeksWorkQueueState>()->greeks_queue_enqueue(applied.price, now);
    }
    // A member of a parameter is not moved implicitly on return; the move comes after the last use
    // of the price.
    return std::move(applied.price);
}

}  // namespace ozmira_halvo::services::marketdata_services
