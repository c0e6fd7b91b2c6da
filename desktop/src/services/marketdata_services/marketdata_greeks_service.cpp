#include "services/marketdata_services/marketdata_greeks_service.hpp"

#include <chrono>
#include <optional>

#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/contract_symbol_lookup.hpp"
#include "state/broker_state/iv_cache_state.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace md = state::marketdata_state;

namespace {

// Midnight UTC of an expiry date "YYYYMMDD" in epoch milliseconds; none for any other text.
std::optional<std::int64_t> expiry_date_epoch_ms(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    int digits[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        digits[i] = text[i] - '0';
    }
    const std::chrono::year_month_day date{
        std::chrono::year{digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3]},
        std::chrono::month{static_cast<unsigned>(digits[4] * 10 + digits[5])},
        std::chrono::day{static_cast<unsigned>(digits[6] * 10 + digits[7])}};
    if (!date.ok()) return std::nullopt;
    const std::chrono::sys_days days{date};
    return std::chrono::duration_cast<std::chrono::milliseconds>(days.time_since_epoch()).count();
}

}  // namespace

void remove_released_contracts_from_iv_cache(const platform::shell::AppHandle& app,
                                             const std::set<std::string, std::less<>>& contracts) {
    const auto metadata = app.state<state::broker_state::ContractMetadataState>();
    const auto cache = app.state<state::broker_state::IvCacheState>();
    for (const auto& symbol : contracts) {
        const auto option = state::broker_state::find_option_contract(*metadata, symbol);
        if (!option || !option->contract.expiry_date) continue;
        const auto expiry = expiry_date_epoch_ms(*option->contract.expiry_date);
        if (!expiry) continue;
        cache->iv_cache_remove(symbol, *expiry, option->strike_price);
    }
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
