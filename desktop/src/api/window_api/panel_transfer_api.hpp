// "dockview_transfer": a panel's move between two windows' docks, for the calling window. Every
// refusal is the result failed with its uncertainty, never an error, so the page handles each one
// itself.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "api/command_callers.hpp"
#include "dtos/window_dtos/panel_transfer_dto.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::window_api {

// A prepare whose ticket names another workspace than the active one, or a window that is not
// open, is refused before the move's state is touched; every command then runs as the
// coordinator's step, and a command that waits sends its request to the source window alone.
boost::asio::awaitable<dtos::window_dtos::PanelTransferResult> dockview_transfer(
    platform::shell::AppHandle app, register_::CallingWindow window,
    dtos::window_dtos::PanelTransferCommand request);

}  // namespace ozmira_halvo::api::window_api
