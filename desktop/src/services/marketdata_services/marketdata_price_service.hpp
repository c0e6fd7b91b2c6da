// The price sources' services: what a closed or replaced window gives back of its price
// subscriptions.
#pragma once

#include <cstdint>
#include <string_view>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::marketdata_state {
class MarketDataSubState;
}

namespace ozmira_halvo::services::marketdata_services {

class MarketDataServiceCoordinator;

// Releases every source the window incarnation (label and window token) holds in `subscriptions`,
// under the window registry's lock, so that no acquire for the window interleaves; when work is
// then pending, asks `coordinator` to reconcile (without waiting). The workers keep what they
// serve until the coordinator's next attempt sends the smaller wanted set.
ozmira_shared::Result<void> release_window_sources_then_reconcile(
    const platform::shell::AppHandle& app,
    state::marketdata_state::MarketDataSubState& subscriptions,
    MarketDataServiceCoordinator& coordinator, std::string_view label, std::uint64_t window_token);

// The same for the price subscriptions and the price coordinator.
ozmira_shared::Result<void> release_price_window_sources(const platform::shell::AppHandle& app,
                                                         std::string_view label,
                                                         std::uint64_t window_token);

}  // namespace ozmira_halvo::services::marketdata_services
