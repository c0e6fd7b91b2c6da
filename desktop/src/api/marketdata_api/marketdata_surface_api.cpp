#include "api/marketdata_api/marketdata_surface_api.hpp"

#include "services/marketdata_services/marketdata_surface_service.hpp"

namespace ozmira_halvo::api::marketdata_api {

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
