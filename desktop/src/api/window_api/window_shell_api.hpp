// The window shell commands: "get_current_window_shell_state" answers the snapshot a window last
// sent in the active workspace (null for none, and for a window opened outside the workspace);
// "update_window_shell_state" files a window's snapshot under the workspace the window names,
// once that workspace is still the active one. Neither fails once its argument reads; a stale or
// excluded update answers success too.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "dtos/window_dtos/window_dto.hpp"
#include "dtos/window_dtos/window_shell_dto.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::window_api {

inline constexpr std::string_view kWindowShellApiLog =
    "ozmira_halvo::api::window_api::window_shell_api";

// Logs the answer at DEBUG.
boost::asio::awaitable<std::optional<dtos::window_dtos::WindowShellSnapshotDto>>
get_current_window_shell_state(platform::shell::AppHandle app,
                               dtos::window_dtos::WindowLabelRequest req);

// A `workspaceId` that is not byte for byte the active id is logged at INFO and ignored; a
// window opened outside the workspace has its entry removed instead of stored; otherwise the
// normalised snapshot replaces the window's entry of that workspace. The id is checked before the
// cache's lock is taken and the entry filed under the request's id, so an update racing a switch
// lands in the workspace it was meant for, never in the next one.
boost::asio::awaitable<void> update_window_shell_state(
    platform::shell::AppHandle app, dtos::window_dtos::UpdateWindowShellStateReq req);

}  // namespace ozmira_halvo::api::window_api
