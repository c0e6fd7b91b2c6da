#include "services/marketdata_services/marketdata_surface_service.hpp"

#include "services/marketdata_services/marketdata_greeks_service.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace md = state::marketdata_state;

ozmira_shared::Result<void> surface_set_visibility(const platform::shell::AppHandle& app,
                                                   const md::MarketDataSourceId& source,
                                                   const md::SourceRevisionLease& lease,
                                                   bool visible) {
    if (auto applied = md::guarded_surface_visibility(app, source, lease, visible); !applied)
        return applied;
    return greeks_set_visibility(app, source, lease, visible);
}

ozmira_shared::Result<void> release_surface_window_sources(const platform::shell::AppHandle& app,
                                                           std::string_view label,
                                                           std::uint64_t window_token) {
    const auto surfaces = app.state<md::MarketDataSurfaceSubState>();
    auto released = md::market_data_release_window_sources_applied(*surfaces, label, window_token);
    if (!released) return ozmira_shared::Err(std::move(released).error());
    app.state<md::MarketDataSourceRevisionState>()->release_window_source_revisions(label,
                                                                                    window_token);
    return {};
}

}  // namespace ozmira_halvo::services::marketdata_services
