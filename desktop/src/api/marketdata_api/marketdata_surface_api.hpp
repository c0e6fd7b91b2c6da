// The surface panel's commands: "md_surface_subscribe_symbols" and
// "md_surface_unsubscribe_symbols" ("dto": the source and its product kinds), whose option
// contracts join or leave the same source's Greeks set, and "md_surface_set_visibility" ("dto",
// the source; "visible"), hidden releasing the panel's surface keys and then its Greeks source of
// the same identity. {"result":"success"} or the first failing step's error.
//
// The two subscription commands go item by item, each item admitting its source afresh (so a
// newer command on the same source, or the window's close, stops the rest of this one) and looking
// its contracts up with no lock held. A failing subscribe item takes back only what it added;
// the items before it stay. An unsubscribe undoes nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/marketdata_services/marketdata_surface_service.hpp"

namespace ozmira_halvo::api::marketdata_api {

boost::asio::awaitable<ozmira_shared::Result<std::string>> md_surface_subscribe_symbols(
    platform::shell::AppHandle app, dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto dto,
    services::marketdata_services::SurfaceContractLookup lookup);

boost::asio::awaitable<ozmira_shared::Result<std::string>> md_surface_unsubscribe_symbols(
    platform::shell::AppHandle app, dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto dto,
    services::marketdata_services::SurfaceContractLookup lookup);

ozmira_shared::Result<std::string> md_surface_set_visibility(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceIdDto dto,
    bool visible);

}  // namespace ozmira_halvo::api::marketdata_api
