// The two short paths between the price cache and its callers: a worker's price tick made into
// the record the cache keeps (receive stamp, date-only trading day, and either the catalogue
// symbol it was routed to or its prices rounded to the contract's tick size), and a chart's
// history read back as the front end's points.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/market_data_price_cache.hpp"

namespace ozmira_halvo::state::broker_state {

// Stamps the tick's receive time, normalises its trading day (one that does not read as a date is
// dropped), re-keys it to `target_symbol` when the tick was routed to a catalogue product
// (leaving its prices as they are) or else rounds its prices to the contract's tick size when one
// above 0 is known, and applies it to the price cache with the envelope's decimals.
PriceApplyResult prepare_price_tick(
    const platform::shell::AppHandle& app,
    ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope envelope,
    std::optional<std::string_view> target_symbol, std::uint64_t received_ms);

// The worker's tick (its trading day already normalised) re-keyed to the catalogue `symbol` it
// was routed to, stamped and applied to `cache`: `prepare_price_tick` with a target symbol, for a
// tick that feeds several symbols, so that each copy neither normalises the day again nor looks
// the cache up.
PriceApplyResult prepare_routed_price_tick(
    MarketDataPriceCache& cache,
    const ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope& normalised,
    std::string_view symbol, std::uint64_t received_ms);

// The contract's chart history (starting it when the chart is new), oldest first; never fails.
ozmira_shared::Result<std::vector<dtos::marketdata_dtos::MarketDataChartHistoryPointDto>>
chart_history_points(const platform::shell::AppHandle& app, std::string_view contract_id);

}  // namespace ozmira_halvo::state::broker_state
