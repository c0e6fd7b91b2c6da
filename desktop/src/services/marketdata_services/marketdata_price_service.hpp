// The price sources' services: a source's wanted symbols and its end, recorded in the price
// subscriptions and then (when that changed what the domain wants) handed to the price
// coordinator, and what a closed or replaced window gives back of its price subscriptions.
//
// The coordinator is always asked after the subscription state's lock is released, and never
// waited for: its scheduler carries the change to the workers in the background.
#pragma once

#include <cstdint>
#include <string_view>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::marketdata_state {
class MarketDataSubState;
}

namespace ozmira_halvo::services::marketdata_services {

class MarketDataServiceCoordinator;

// The source's whole wanted set at (generation, revision) in `subscriptions`; when the domain's
// wanted set changed (or work is pending), `coordinator` is asked to reconcile. A stale
// generation or revision, or a source not held, changes nothing and succeeds. A coordinator that
// has ended is "MD2003.sourceCoordinatorUnavailable", the recorded change staying in place.
ozmira_shared::Result<void> reconcile_source_then_wake(
    state::marketdata_state::MarketDataSubState& subscriptions,
    MarketDataServiceCoordinator& coordinator,
    const dtos::marketdata_dtos::MarketDataSourceReconcileDto& dto);

// The source's end at (generation, revision), under the same rules.
ozmira_shared::Result<void> release_source_then_wake(
    state::marketdata_state::MarketDataSubState& subscriptions,
    MarketDataServiceCoordinator& coordinator,
    const dtos::marketdata_dtos::MarketDataSourceReleaseDto& dto);

// The two for the price subscriptions and the price coordinator; a window source's reconcile
// also pushes that window the held price of each contract it now wants that its providers serve
// already (`send_held_prices`).
ozmira_shared::Result<void> reconcile_price_source(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSourceReconcileDto& dto);
ozmira_shared::Result<void> release_price_source(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSourceReleaseDto& dto);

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
