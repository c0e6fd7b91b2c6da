// The own catalogue's commands. "mutate_halvo_contract" ("mutation", any value, never examined)
// refuses every call with "PC0001.productMappingRequired": contracts of the own catalogue follow
// from its products' mappings and are changed only through a product change.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::metadata_api {

// Reads, writes and sends nothing.
boost::asio::awaitable<ozmira_shared::Result<void>> mutate_halvo_contract(
    platform::shell::AppHandle app, ozmira_shared::codec::Value mutation);

}  // namespace ozmira_halvo::api::metadata_api
