// The dock layout commands: "begin_dockview_layout_save" hands the calling window a save token,
// "update_dockview_layout" (arguments "layoutDto" and "saveToken") stores the calling window's
// layouts under it, "get_window_dockview_layout_for_key" (argument "req") reads one window's
// layout under one key, {"result":null} when there is none.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "api/command_callers.hpp"
#include "dtos/general_dtos/dockview_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::general_api {

boost::asio::awaitable<ozmira_shared::Result<std::string>> begin_dockview_layout_save(
    platform::shell::AppHandle app, register_::CallingWindow window);

boost::asio::awaitable<ozmira_shared::Result<void>> update_dockview_layout(
    platform::shell::AppHandle app, register_::CallingWindow window,
    dtos::general_dtos::DockviewLayoutDto layout_dto, std::string save_token);

boost::asio::awaitable<
    ozmira_shared::Result<std::optional<dtos::general_dtos::DockviewSingleLayoutDto>>>
get_window_dockview_layout_for_key(platform::shell::AppHandle app,
                                   dtos::general_dtos::DockviewLayoutStateRequest req);

}  // namespace ozmira_halvo::api::general_api
