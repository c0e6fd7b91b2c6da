/*
 * Feeds worker price ticks into the shared MarketDataPriceCache and turns the history held there
 * into chart points. Both tick functions edit a private copy of the price and end in
 * price_cache_apply_tick, whose result goes straight back to the caller. The routed one does less
 * work per call because its input was normalised beforehand, so one envelope can serve several
 * symbols in turn.
 */
#include "state/broker_state/market_data_price_tick.hpp"

#include "ozmira_shared/utils/date.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/contract_symbol_lookup.hpp"

namespace ozmira_halvo::state::broker_state {

PriceApplyResult prepare_price_tick(
    const platform::shell::AppHandle& app,
    ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope envelope,
    std::optional<std::string_view> target_symbol, std::uint64_t received_ms) {
    // A reference into the by-value envelope: the edits below stay in this call's own copy.
    auto& price = envelope.price;
    price.latency.backend_received_ms = received_ms;
    price.trading_day = ozmira_shared::utils::date::normalize_optional_date_only(price.trading_day);
    if (target_symbol) {
        price.contract_id.assign(*target_symbol);
    } else {
        const auto contracts = app.state<ContractMetadataState>();
        const auto products = app.state<BrokerMetadataState>();
        // With no tick size found, or one of 0 or less, the prices go to the cache unrounded
        // instead of the tick being lost.
        if (const auto tick = contract_tick_size(price.contract_id, *contracts, *products);
            tick.found && tick.tick_size > 0)
            price.round_to_tick(tick.tick_size);
    }
    // The move takes only the price member, so price_decimals can still be read from the same
    // envelope.
    return app.state<MarketDataPriceCache>()->price_cache_apply_tick(std::move(price),
                                                                     envelope.price_decimals);
}

PriceApplyResult prepare_routed_price_tick(
    MarketDataPriceCache& cache,
    const ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope& normalised,
    std::string_view symbol, std::uint64_t received_ms) {
    // Copied because the caller reuses the same envelope for the next symbol.
    ozmira_shared::nats::nats_payload::MarketDataPrice price = normalised.price;
    price.latency.backend_received_ms = received_ms;
    price.contract_id.assign(symbol);
    return cache.price_cache_apply_tick(std::move(price), normalised.price_decimals);
}

ozmira_shared::Result<std::vector<dtos::marketdata_dtos::MarketDataChartHistoryPointDto>>
chart_history_points(const platform::shell::AppHandle& app, std::string_view contract_id) {
    const auto points = app.state<MarketDataPriceCache>()->chart_history_snapshot(contract_id);
    std::vector<dtos::marketdata_dtos::MarketDataChartHistoryPointDto> out;
    out.reserve(points.size());
    // An empty snapshot skips the loop and comes back as a successful empty list.
    for (const auto& point : points)
        out.push_back(dtos::marketdata_dtos::to_chart_history_point_dto(point));
    return out;
}

}  // namespace ozmira_halvo::state::broker_state
