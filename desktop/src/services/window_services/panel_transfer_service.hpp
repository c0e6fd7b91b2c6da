// The panel move coordinator on the program's state: one command of `dockview_transfer` from its
// lock to its answer, and the steps other areas run, each under the state's lock (at the runtime's
// clock: the window-event handler's for a destroyed window, the sign-in's reset; and a switch's
// for a stored window it builds again).
//
// A command that must wait sends the source window its request and waits at most 15 seconds for
// the outcome, with the lock released, so the source's claim and reply can run meanwhile. A
// request the source's page does not take fails the move (uncertain once the removal was asked
// for); a wait that runs out fails a prepare for certain and answers a commit as uncertain,
// leaving the transfer as it stands: the source may still be removing its copy. A move refused is
// logged with the action, the window that asked and why.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "dtos/window_dtos/panel_transfer_dto.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/window_state/panel_transfer_state.hpp"

namespace ozmira_halvo::services::window_services {

// The event a source window receives its requests on.
inline constexpr std::string_view kPanelTransferEvent = "dockview:panel-transfer";

// Hands a request (its JSON text) on "dockview:panel-transfer" to the one window labelled so;
// true when its page took it.
using PanelTransferEmit =
    std::function<boost::asio::awaitable<bool>(const std::string& label, std::string json)>;

// One command of the window `caller` with the session's active workspace, run on the runtime's
// clocks. Never fails: a refusal is the failed result with its uncertainty.
boost::asio::awaitable<dtos::window_dtos::PanelTransferResult> run_panel_transfer(
    state::window_state::PanelTransferState& state, std::string caller,
    std::string active_workspace_id, dtos::window_dtos::PanelTransferCommand command,
    PanelTransferEmit emit);

// The warning a refused move leaves: the action refused, the window that asked and why.
void log_refused_panel_transfer(std::string_view caller, std::string_view action,
                                std::string_view reason);

void release_window_panel_transfers(const platform::shell::AppHandle& app,
                                    const std::string& label);
// Before a workspace's stored window is built again (a switch back to the workspace): the window
// of `label` starts with no panel identity in workspace `workspace_id`.
void forget_window_panel_identities(const platform::shell::AppHandle& app,
                                    const std::string& workspace_id, const std::string& label);
void reset_panel_transfer_state(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::window_services
