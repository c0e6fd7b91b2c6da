// The catalogue's commands: "search_contracts" (argument "req") answers a free-text contract
// search from the contract index alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "dtos/metadata_dtos/contract_search_dto.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::metadata_api {

// The ranked hits (`services::metadata_services::search_contracts`); never fails.
boost::asio::awaitable<std::vector<dtos::metadata_dtos::ContractSearchItemDto>> search_contracts(
    platform::shell::AppHandle app, dtos::metadata_dtos::ContractSearchRequest req);

}  // namespace ozmira_halvo::api::metadata_api
