#include "api/marketdata_api/marketdata_surface_api.hpp"

#include "services/marketdata_services/marketdata_surface_service.hpp"

namespace ozmira_halvo::api::marketdata_api {

namespace {

// A request without items asks nothing of its source: it answers before the source is admitted,
// so a panel clearing an empty selection while its window closes is not told of an error.
template <class Step>
ozmira_shared::Result<std::string> leased_items(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto& request, Step&& step) {
    if (request.items.empty()) return std::string("success");
    auto lease = state::marketdata_state::market_data_source_revision(app, request.source);
    if (!lease) return ozmira_shared::Err(std::move(lease).error());
    if (auto done = step(*lease); !done) return ozmira_shared::Err(std::move(done).error());
    return std::string("success");
}

}  // namespace

ozmira_shared::Result<std::string> md_surface_subscribe_symbols(
    const platform::shell::AppHandle& app,
    dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto dto) {
    return leased_items(app, dto, [&](const auto& lease) {
        return services::marketdata_services::surface_subscribe_symbols(app, dto, lease);
    });
}

ozmira_shared::Result<std::string> md_surface_unsubscribe_symbols(
    const platform::shell::AppHandle& app,
    dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto dto) {
    return leased_items(app, dto, [&](const auto& lease) {
        return services::marketdata_services::surface_unsubscribe_symbols(app, dto, lease);
    });
}

ozmira_shared::Result<std::string> md_surface_set_visibility(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceIdDto dto,
    bool visible) {
    auto lease = state::marketdata_state::market_data_source_revision(app, dto);
    if (!lease) return ozmira_shared::Err(std::move(lease).error());
    if (auto done =
            services::marketdata_services::surface_set_visibility(app, dto, *lease, visible);
        !done)
        return ozmira_shared::Err(std::move(done).error());
    return std::string("success");
}

}  // namespace ozmira_halvo::api::marketdata_api
