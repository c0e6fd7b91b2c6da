/*
 * Empties the price cache and the depth books, then invalidates the price and depth subscription
 * states, reaching each of the four through the app handle.
 */
#include "state/broker_state/market_data_cache_reset.hpp"

#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::state::broker_state {

void clear_market_data_caches(const platform::shell::AppHandle& app) {
    app.state<MarketDataPriceCache>()->price_cache_clear();
    app.state<MarketDataDomBookState>()->dom_book_clear();
    // Price and depth subscriptions are held in separate states, so each needs its own
    // invalidation.
    marketdata_state::market_data_invalidate(*app.state<marketdata_state::MarketDataSubState>());
    marketdata_state::market_data_invalidate(*app.state<marketdata_state::MarketDataDomSubState>());
}

}  // namespace ozmira_halvo::state::broker_state
