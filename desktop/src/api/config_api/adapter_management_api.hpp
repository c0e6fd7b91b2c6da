// The adapter management view's commands: its snapshot, an edit of the user's instances, and the
// load or unload of one instance.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::config_api {

// "get_adapter_management": the signed-in user's snapshot (`submit_adapter_management_request`
// without an edit).
boost::asio::awaitable<
    ozmira_shared::Result<dtos::broker_connection_dtos::AdapterManagementSnapshot>>
get_adapter_management(platform::shell::AppHandle app);

// "mutate_adapter_management": the snapshot after the edit `mutation`.
boost::asio::awaitable<
    ozmira_shared::Result<dtos::broker_connection_dtos::AdapterManagementSnapshot>>
mutate_adapter_management(platform::shell::AppHandle app,
                          dtos::broker_connection_dtos::AdapterManagementMutation mutation);

// "set_adapter_loaded": the snapshot after the load or unload `request`, made under the current
// session ("US0002" without one; `request_adapter_lifecycle`).
boost::asio::awaitable<
    ozmira_shared::Result<dtos::broker_connection_dtos::AdapterManagementSnapshot>>
set_adapter_loaded(platform::shell::AppHandle app,
                   dtos::broker_connection_dtos::AdapterLifecycleRequest request);

}  // namespace ozmira_halvo::api::config_api
