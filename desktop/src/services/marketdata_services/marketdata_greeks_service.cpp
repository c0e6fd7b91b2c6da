#include "services/marketdata_services/marketdata_greeks_service.hpp"

#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace md = state::marketdata_state;

void remove_released_contracts_from_iv_cache(const platform::shell::AppHandle&,
                                             const std::set<std::string, std::less<>>&) {
    // No implied-volatility cache is kept yet, so nothing holds a released contract's point.
}

ozmira_shared::Result<void> release_greeks_window_sources(const platform::shell::AppHandle& app,
                                                          std::string_view label,
                                                          std::uint64_t window_token) {
    const auto greeks = app.state<md::MarketDataGreeksSubState>();
    auto released = md::market_data_release_window_sources_applied(greeks->subscriptions(), label,
                                                                   window_token);
    if (!released) return ozmira_shared::Err(std::move(released).error());
    if (!released->removed.empty()) remove_released_contracts_from_iv_cache(app, released->removed);
    return {};
}

}  // namespace ozmira_halvo::services::marketdata_services
