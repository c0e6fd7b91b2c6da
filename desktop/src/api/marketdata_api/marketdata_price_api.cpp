/*
 * Answers the price commands and the snapshots that a panel opens with. Acquire goes directly to
 * the market data state, while reconcile and release go through the price service and carry the
 * generation that acquire answered. The snapshots read the shared price cache, and the two chart
 * snapshots convert its rows to DTOs.
 */
#include "api/marketdata_api/marketdata_price_api.hpp"

#include "services/marketdata_services/marketdata_price_service.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::api::marketdata_api {

namespace dto_ns = dtos::marketdata_dtos;
namespace mds = services::marketdata_services;
using ozmira_shared::Err;
using ozmira_shared::Result;

// Also called by the depth commands, so it has to stay visible outside this unit. An empty success
// becomes text and an error is moved through unchanged.
Result<std::string> source_command_answer(Result<void> done) {
    if (!done) return Err(std::move(done).error());
    return std::string("success");
}

Result<std::string> md_acquire_source(const platform::shell::AppHandle& app,
                                      dto_ns::MarketDataSourceIdDto dto) {
    auto generation = state::marketdata_state::market_data_acquire_price_source(app, dto);
    if (!generation) return Err(std::move(generation).error());
    return std::to_string(*generation);
}

Result<std::string> md_reconcile_source(const platform::shell::AppHandle& app,
                                        dto_ns::MarketDataSourceReconcileDto dto) {
    return source_command_answer(mds::reconcile_price_source(app, dto));
}

Result<std::string> md_release_source(const platform::shell::AppHandle& app,
                                      dto_ns::MarketDataSourceReleaseDto dto) {
    return source_command_answer(mds::release_price_source(app, dto));
}

// A contract missing from the map has no known decimals, which differs from an entry of 0. The map
// is ordered by contract id.
std::map<std::string, std::uint8_t> md_price_decimals_snapshot(
    const platform::shell::AppHandle& app) {
    return app.state<state::broker_state::MarketDataPriceCache>()->price_decimals_snapshot();
}

std::vector<dto_ns::MarketDataChartHistoryPointDto> md_chart_history_snapshot(
    const platform::shell::AppHandle& app, std::string contract_id) {
    // This is more than a read: it starts charting the contract, so adding or dropping a call
    // changes what the cache collects.
    const auto points =
        app.state<state::broker_state::MarketDataPriceCache>()->chart_history_snapshot(contract_id);
    std::vector<dto_ns::MarketDataChartHistoryPointDto> out;
    // One DTO is made per point, in the cache's order; reserving first means 300 points need one
    // allocation of the list.
    out.reserve(points.size());
    for (const auto& point : points) out.push_back(dto_ns::to_chart_history_point_dto(point));
    return out;
}

std::vector<dto_ns::MarketDataChartBarDto> md_chart_bar_snapshot(
    const platform::shell::AppHandle& app, std::string contract_id,
    dto_ns::MarketDataChartBarIntervalDto interval) {
    // Unlike the history snapshot, this leaves an uncharted contract uncharted, so it cannot be
    // used to set charting going.
    const auto bars = app.state<state::broker_state::MarketDataPriceCache>()->chart_bar_snapshot(
        contract_id, interval);
    std::vector<dto_ns::MarketDataChartBarDto> out;
    out.reserve(bars.size());
    for (const auto& bar : bars) out.push_back(dto_ns::to_chart_bar_dto(bar));
    return out;
}

}  // namespace ozmira_halvo::api::marketdata_api
