// The surface panel's visibility command: "md_surface_set_visibility" ("dto", the source;
// "visible"). Admitted and leased as the Greeks commands are; hidden releases the panel's surface
// keys and then its Greeks source of the same identity. {"result":"success"} or the first failing
// step's error.
#pragma once

#include <string>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::marketdata_api {

ozmira_shared::Result<std::string> md_surface_set_visibility(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceIdDto dto,
    bool visible);

}  // namespace ozmira_halvo::api::marketdata_api
