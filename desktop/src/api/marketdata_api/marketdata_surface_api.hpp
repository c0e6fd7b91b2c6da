// The surface panel's commands: "md_surface_subscribe_symbols" and
// "md_surface_unsubscribe_symbols" ("dto": the source and its product kinds), whose option
// contracts join or leave the same source's Greeks set, and "md_surface_set_visibility" ("dto",
// the source; "visible"), hidden releasing the panel's surface keys and then its Greeks source of
// the same identity. Admitted and leased as the Greeks commands are; {"result":"success"} or the
// first failing step's error.
#pragma once

#include <string>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::marketdata_api {

ozmira_shared::Result<std::string> md_surface_subscribe_symbols(
    const platform::shell::AppHandle& app,
    dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto dto);

ozmira_shared::Result<std::string> md_surface_unsubscribe_symbols(
    const platform::shell::AppHandle& app,
    dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto dto);

ozmira_shared::Result<std::string> md_surface_set_visibility(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceIdDto dto,
    bool visible);

}  // namespace ozmira_halvo::api::marketdata_api
