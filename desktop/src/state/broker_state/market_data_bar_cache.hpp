// The live bars of a charted contract: one bar aggregator per contract, fed with the contract's
// last-trade prices at their chart time. Used only by the price cache, under its lock.
#pragma once

#include <string_view>
#include <vector>

#include "ozmira_options_engine_math/bars/bar_aggregator.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"

namespace ozmira_halvo::state::broker_state {

using ozmira_options_engine_math::bars::bar_aggregator::Bar;
using ozmira_options_engine_math::bars::bar_aggregator::BarAggregator;
using ozmira_options_engine_math::bars::bar_aggregator::BarInterval;

// Bars kept per interval series of a charted contract.
inline constexpr std::size_t kChartBarLimit = 800;

// An aggregator of the six intervals keeping `kChartBarLimit` bars each.
BarAggregator new_chart_bar_aggregator();

// Why a price is fed to the bars or not: it needs an available, finite last price, both chart
// stamps with a chart time that is not negative, and a contract id that is not blank.
bool price_feeds_bars(std::string_view contract_id,
                      const ozmira_shared::nats::nats_payload::MarketDataPrice& price);

// Feeds the price to the aggregator when `price_feeds_bars`; a tick the aggregator refuses is
// logged at debug level (`initial`: the seed of a new aggregator from the latest price) and
// changes nothing else.
void apply_price_to_bars(BarAggregator& bars, std::string_view contract_id,
                         const ozmira_shared::nats::nats_payload::MarketDataPrice& price,
                         bool initial);

// A copy of the contract's bars of one interval, oldest first; empty when it has none.
std::vector<Bar> chart_bar_series(const BarAggregator& bars, std::string_view contract_id,
                                  BarInterval interval);

}  // namespace ozmira_halvo::state::broker_state
