/*
 * Records changes to price subscriptions and wakes the coordinator when there is something to
 * carry to the workers. Each path runs in the same order: change the subscription state, stop on
 * its error, then request a reconcile if the state reports a change or pending work. The request
 * is queued, not awaited, so success means the change was recorded and not that a worker has
 * applied it.
 */
#include "services/marketdata_services/marketdata_price_service.hpp"

#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/marketdata_services/provider_tick_routing.hpp"
#include "state/app_runtime.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace md = state::marketdata_state;
namespace dto_ns = dtos::marketdata_dtos;

namespace {

// The shared last step. False covers stale or repeated requests, which succeed without a wake. If
// the wake itself fails, its error is returned but the recorded change is not undone.
ozmira_shared::Result<void> wake_if(ozmira_shared::Result<bool> changed,
                                    MarketDataServiceCoordinator& coordinator) {
    if (!changed) return ozmira_shared::Err(std::move(changed).error());
    if (!*changed) return {};
    return request_market_data_reconcile(coordinator);
}

}  // namespace

// Works on whichever state and coordinator it is given and pushes no held prices;
// reconcile_price_source makes its own state call because it also needs to know which contracts
// are already served.
ozmira_shared::Result<void> reconcile_source_then_wake(
    md::MarketDataSubState& subscriptions, MarketDataServiceCoordinator& coordinator,
    const dto_ns::MarketDataSourceReconcileDto& dto) {
    auto changed = md::market_data_reconcile_symbols(subscriptions, dto.source, dto.generation,
                                                     dto.revision, dto.symbols);
    return wake_if(std::move(changed), coordinator);
}

ozmira_shared::Result<void> release_source_then_wake(
    md::MarketDataSubState& subscriptions, MarketDataServiceCoordinator& coordinator,
    const dto_ns::MarketDataSourceReleaseDto& dto) {
    auto changed =
        md::market_data_release_source(subscriptions, dto.source, dto.generation, dto.revision);
    return wake_if(std::move(changed), coordinator);
}

ozmira_shared::Result<void> reconcile_price_source(
    const platform::shell::AppHandle& app, const dto_ns::MarketDataSourceReconcileDto& dto) {
    auto reconciled =
        md::market_data_reconcile_source(*app.state<md::MarketDataSubState>(), dto.source,
                                         dto.generation, dto.revision, dto.symbols);
    if (!reconciled) return ozmira_shared::Err(std::move(reconciled).error());
    // Served already, they bring the window nothing new until they move.
    if (dto.source.kind == md::MarketDataSourceType::window)
        send_held_prices(app, dto.source.source, reconciled->served_already);
    // Comes after the push, so a coordinator that has ended doesn't cost the window its held
    // prices. If other sources already wanted every symbol and no work is pending, nothing is
    // woken and the push is all the window gets for now.
    return wake_if(reconciled->changed, *app.state<MarketDataServiceCoordinator>());
}

ozmira_shared::Result<void> release_price_source(const platform::shell::AppHandle& app,
                                                 const dto_ns::MarketDataSourceReleaseDto& dto) {
    return release_source_then_wake(*app.state<md::MarketDataSubState>(),
                                    *app.state<MarketDataServiceCoordinator>(), dto);
}

ozmira_shared::Result<void> release_window_sources_then_reconcile(
    const platform::shell::AppHandle& app, md::MarketDataSubState& subscriptions,
    MarketDataServiceCoordinator& coordinator, std::string_view label, std::uint64_t window_token) {
    const auto runtime = app.state<state::AppRuntime>();
    // The release runs inside this call, under the registry's lock; the wake below waits until it
    // has returned, keeping the coordinator out of the locked section.
    auto pending = runtime->with_market_data(
        label, window_token, [&](std::string_view l, std::uint64_t token) {
            return md::market_data_release_window_sources(subscriptions, l, token);
        });
    if (!pending) return ozmira_shared::Err(std::move(pending).error());
    // This asks whether work is pending, not whether this window held anything, so changes left
    // over from a failed attempt can also cause a wake.
    if (!*pending) return {};
    return request_market_data_reconcile(coordinator);
}

ozmira_shared::Result<void> release_price_window_sources(const platform::shell::AppHandle& app,
                                                         std::string_view label,
                                                         std::uint64_t window_token) {
    // Both handles are kept in locals so that the references passed on stay valid for the whole
    // call.
    const auto prices = app.state<md::MarketDataSubState>();
    const auto coordinator = app.state<MarketDataServiceCoordinator>();
    return release_window_sources_then_reconcile(app, *prices, *coordinator, label, window_token);
}

}  // namespace ozmira_halvo::services::marketdata_services
