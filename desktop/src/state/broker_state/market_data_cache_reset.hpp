// What a change of the market-data routing forgets: the latest prices, decimals, chart histories
// and bars, the depth books, and what the price and depth subscriptions have applied, so that the
// next reconcile of each domain sends its whole wanted set to whichever workers serve it now. Who
// wants which contracts stays. Each state is locked on its own in turn (a tick between two steps
// is applied to the caches as they are then), and no reconcile is started here.
#pragma once

#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::broker_state {

void clear_market_data_caches(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::state::broker_state
