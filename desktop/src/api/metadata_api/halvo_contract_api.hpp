// The own catalogue's commands, each one request through the catalogue coordinator
// (`services::metadata_services::request_reply_with_session`): "get_halvo_contract_catalog" (no
// argument) reads the signed-in user's catalogue; "mutate_halvo_product" ("mutation") changes
// its products or display formats and answers the catalogue after the change. A "mutation" that
// does not read as a product change is "PC0001.invalidRequest", and nothing is queued.
// "mutate_halvo_contract" ("mutation", any value, never examined) refuses every call with
// "PC0001.productMappingRequired": contracts of the own catalogue follow from its products'
// mappings and are changed only through a product change.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::metadata_api {

boost::asio::awaitable<ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>>
get_halvo_contract_catalog(platform::shell::AppHandle app);

boost::asio::awaitable<ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>>
mutate_halvo_product(platform::shell::AppHandle app, ozmira_shared::codec::Value mutation);

// Reads, writes and sends nothing.
boost::asio::awaitable<ozmira_shared::Result<void>> mutate_halvo_contract(
    platform::shell::AppHandle app, ozmira_shared::codec::Value mutation);

}  // namespace ozmira_halvo::api::metadata_api
