// The Greeks commands of the option chain panels: "md_greeks_subscribe_symbols" and
// "md_greeks_unsubscribe_symbols" (argument "dto", the source and its contract keys) and
// "md_greeks_set_visibility" ("dto", the source; "visible"). Each admits the source first (a
// window source only while its window is open: "MD2003.sourceWindowClosed"), then runs its steps
// under the source's new revision, so an older command of the same source still running fails
// "MD2003.sourceOperationSuperseded" instead of undoing this one. {"result":"success"}, or the
// first failing step's error.
#pragma once

#include <string>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::marketdata_api {

ozmira_shared::Result<std::string> md_greeks_subscribe_symbols(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSubRequestDto dto);

ozmira_shared::Result<std::string> md_greeks_unsubscribe_symbols(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSubRequestDto dto);

ozmira_shared::Result<std::string> md_greeks_set_visibility(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceIdDto dto,
    bool visible);

}  // namespace ozmira_halvo::api::marketdata_api
