// The panel state commands: "update_panel_ui_state" and "update_panel_data_state" (argument
// "dto") write one part of a panel's state, "get_current_window_panel_state" (argument "req")
// reads a window's panels back, {"result":null} when it has none.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "dtos/general_dtos/panel_state_dto.hpp"
#include "dtos/window_dtos/window_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::general_api {

boost::asio::awaitable<ozmira_shared::Result<void>> update_panel_ui_state(
    platform::shell::AppHandle app, dtos::general_dtos::PanelStateUiUpdateDto dto);

// Logs at DEBUG the panel's key and how many rows it wrote, never the rows: they may hold
// account and order data, and the page saves every few hundred milliseconds.
boost::asio::awaitable<ozmira_shared::Result<void>> update_panel_data_state(
    platform::shell::AppHandle app, dtos::general_dtos::PanelStateDataUpdateDto dto);

boost::asio::awaitable<std::optional<dtos::general_dtos::PanelSnapshotMapDto>>
get_current_window_panel_state(platform::shell::AppHandle app,
                               dtos::window_dtos::WindowLabelRequest req);

}  // namespace ozmira_halvo::api::general_api
