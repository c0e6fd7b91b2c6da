// The states a change of market-data providers clears (the price cache, the depth books and the
// price and depth subscription records), and the provider and monitor states a worker's tick
// passes, registered where a test has none of them yet: they reach each other through the
// application, as in the program.
#pragma once

#include <memory>

#include "outbound_events/app_event_bus.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::test_support {

template <class T>
void manage_if_missing(const platform::shell::AppHandle& app) {
    if (!app.try_state<T>()) app.manage(std::make_shared<T>());
}

inline void manage_market_data_cache_states(const platform::shell::AppHandle& app) {
    manage_if_missing<state::broker_state::MarketDataPriceCache>(app);
    manage_if_missing<state::broker_state::MarketDataDomBookState>(app);
    manage_if_missing<state::marketdata_state::MarketDataSubState>(app);
    manage_if_missing<state::marketdata_state::MarketDataDomSubState>(app);
}

// An event bus that takes every push and keeps nothing, for a test that reads no pushes.
inline void manage_silent_event_bus_if_missing(const platform::shell::AppHandle& app) {
    if (app.try_state<outbound_events::AppEventBus>()) return;
    app.manage(std::make_shared<outbound_events::AppEventBus>(
        [](const std::optional<std::string>&, std::string_view,
           std::string_view) -> outbound_events::AppEventBus::EmitResult { return {}; }));
}

inline void manage_provider_states(const platform::shell::AppHandle& app) {
    manage_if_missing<state::metadata_state::ProductMarketDataState>(app);
    manage_if_missing<state::monitoring::MonitorState>(app);
}

inline void manage_provider_routing_states(const platform::shell::AppHandle& app) {
    manage_market_data_cache_states(app);
    manage_provider_states(app);
}

}  // namespace ozmira_halvo::test_support
