// The catalogue's commands: "search_contracts" (argument "req") answers a free-text contract
// search from the contract index alone; "get_contract_list" ("products", "connectionId") the
// contracts of products on one connection; "get_metadata_snapshot" (optional "request", optional
// channel "source") loads or serves a connection's product catalogue.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "domain/metadata_dm/metadata_snapshot_dm.hpp"
#include "dtos/metadata_dtos/contract_search_dto.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/metadata_services/product_service.hpp"

namespace ozmira_halvo::api::metadata_api {

// The ranked hits (`services::metadata_services::search_contracts`); never fails.
boost::asio::awaitable<std::vector<dtos::metadata_dtos::ContractSearchItemDto>> search_contracts(
    platform::shell::AppHandle app, dtos::metadata_dtos::ContractSearchRequest req);

// The contracts of `products` on the connection `connectionId`
// (`services::metadata_services::query_contract_list`).
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::nats::nats_payload::ContractsByProduct>>
get_contract_list(platform::shell::AppHandle app, std::vector<std::string> products,
                  std::string connectionId);

// The product preload (`services::metadata_services::preload_adapter_products`) of `request`, or of
// the default request (the selected source, neither cached only nor forced) without one; the
// source notice goes to `report` before the catalogue is fetched.
boost::asio::awaitable<ozmira_shared::Result<domain::metadata_dm::MetadataSnapshot>>
get_metadata_snapshot(platform::shell::AppHandle app,
                      std::optional<domain::metadata_dm::ProductMetadataRequest> request,
                      services::metadata_services::MetadataSourceReport report);

}  // namespace ozmira_halvo::api::metadata_api
