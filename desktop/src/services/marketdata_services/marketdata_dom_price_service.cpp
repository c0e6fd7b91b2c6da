/*
 * Binds the depth subscriptions and the depth coordinator to the shared source routines: reconcile
 * and the two releases look up both states and pass them on. Acquire has logic of its own,
 * splitting by source kind and taking a window's token from the window registry.
 */
#include "services/marketdata_services/marketdata_dom_price_service.hpp"

#include <string>

#include "ozmira_shared/error/error_handler.hpp"
#include "services/marketdata_services/marketdata_price_service.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "state/app_runtime.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace md = state::marketdata_state;

ozmira_shared::Result<std::uint64_t> market_data_acquire_dom_source(
    const platform::shell::AppHandle& app, const md::MarketDataSourceId& id) {
    const auto depth = app.state<md::MarketDataDomSubState>();
    const auto runtime = app.state<state::AppRuntime>();
    // A task source has no window to check, so the registry is not asked and no token is recorded.
    if (id.kind == md::MarketDataSourceType::task)
        return md::market_data_acquire_source(*depth, id, std::nullopt);
    // Recording inside the callback keeps the window from closing between the check and the
    // acquire, which two separate calls would allow.
    auto acquired = runtime->with_live_window_generation(id.source, [&](std::uint64_t generation) {
        return md::market_data_acquire_source(*depth, id, generation);
    });
    // There are two layers here: the outer value is empty when the window is not live, and the
    // inner result is the acquire's own. An acquire error therefore leaves unchanged and does not
    // become MD2003.
    if (acquired) return std::move(*acquired);
    return ozmira_shared::Err(
        ozmira_shared::error::api_error_from_code("MD2003")
            .with_message("DOM market-data source window '" + id.source + "' is already closed")
            .with_key("MD2003.sourceWindowClosed"));
}

ozmira_shared::Result<void> reconcile_dom_source(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSourceReconcileDto& dto) {
    // The state handles are temporaries that last until this full expression ends, so both
    // references stay valid throughout the call.
    return reconcile_source_then_wake(*app.state<md::MarketDataDomSubState>(),
                                      *app.state<MarketDataDomServiceCoordinator>(), dto);
}

ozmira_shared::Result<void> release_dom_source(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSourceReleaseDto& dto) {
    return release_source_then_wake(*app.state<md::MarketDataDomSubState>(),
                                    *app.state<MarketDataDomServiceCoordinator>(), dto);
}

ozmira_shared::Result<void> release_dom_window_sources(const platform::shell::AppHandle& app,
                                                       std::string_view label,
                                                       std::uint64_t window_token) {
    const auto depth = app.state<md::MarketDataDomSubState>();
    const auto coordinator = app.state<MarketDataDomServiceCoordinator>();
    return release_window_sources_then_reconcile(app, *depth, *coordinator, label, window_token);
}

}  // namespace ozmira_halvo::services::marketdata_services
