/*
 * Turns market-data prices into chart bars. A price first passes the eligibility check, is then
 * rewritten as a last-trade tick and goes into an aggregator that the caller owns; reading copies
 * one interval's series back out. No state or lock lives here, so the caller must keep the
 * aggregator from being changed by another thread during a call.
 */
#include "state/broker_state/market_data_bar_cache.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "platform/shell/fatal.hpp"

namespace ozmira_halvo::state::broker_state {

namespace bar_math = ozmira_options_engine_math::bars::bar_aggregator;

namespace {
constexpr std::string_view kBarCacheLog =
    "ozmira_halvo::state::broker_state::market_data_bar_cache";
}

BarAggregator new_chart_bar_aggregator() {
    auto created = BarAggregator::create(kChartBarLimit);
    if (!created) {
        // The limit is a constant above zero: reaching this is a broken build, not a state.
        platform::shell::fatal("fixed market-data bar cache configuration is valid");
    }
    return std::move(*created);
}

bool price_feeds_bars(std::string_view contract_id,
                      const ozmira_shared::nats::nats_payload::MarketDataPrice& price) {
    const auto& stamps = price.latency;
    // Presence is tested before the time is dereferenced, and the feeding function relies on this
    // check for its own unchecked reads. The upper bound keeps the signed cast from going
    // negative: 2^63 - 1 passes, 2^63 is refused.
    return price.last_price_available && std::isfinite(price.last_price) &&
           stamps.chart_timestamp_ms &&
           *stamps.chart_timestamp_ms <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
           stamps.chart_sequence &&
           !ozmira_shared::utils::white_space::trim_white_space(contract_id).empty();
}

void apply_price_to_bars(BarAggregator& aggregator, std::string_view contract_id,
                         const ozmira_shared::nats::nats_payload::MarketDataPrice& price,
                         bool initial) {
    if (!price_feeds_bars(contract_id, price)) return;
    bar_math::BarTick tick;
    tick.contract_id = std::string(contract_id);
    tick.event_timestamp_ms = static_cast<std::int64_t>(*price.latency.chart_timestamp_ms);
    tick.sequence = *price.latency.chart_sequence;
    tick.price = price.last_price;
    // A price without a last volume is still ingested; the tick's volume then keeps its initial
    // value.
    if (price.last_vol) tick.volume = static_cast<double>(*price.last_vol);
    tick.basis = bar_math::PriceBasis::LastTrade;
    auto applied = aggregator.ingest(tick);
    if (!applied) {
        lib::logging::log_fields(
            lib::logging::Level::Debug, kBarCacheLog,
            initial ? "rejected initial market-data bar tick" : "rejected market-data bar tick",
            {{"contract_id", std::string(contract_id)},
             {"error", bar_math::to_string(applied.error())}});
    }
}

std::vector<Bar> chart_bar_series(const BarAggregator& aggregator, std::string_view contract_id,
                                  BarInterval interval) {
    const auto* series = aggregator.series(contract_id, interval);
    if (series == nullptr) return {};
    // Copied out, so the result stays valid once the caller's lock is released and later ticks
    // change the series.
    return {series->bars.begin(), series->bars.end()};
}

}  // namespace ozmira_halvo::state::broker_state
