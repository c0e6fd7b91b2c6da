// The commands that change which workspace the windows show: `switch_workspace` (the workspace
// left is written to its files first), `reset_workspace` (its files deleted; reopened from its
// defaults when it is the active one) and `reset_all_workspaces` (every workspace replaced by a
// fresh "Classic", the old folder set aside until the new one stands).
//
// Each holds the workspace gate exclusively from its first step to its reply: two of them at once
// would install one workspace's caches while another is active, and the next write would put them
// into the wrong folder. The linked window commands wait behind it as well.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "dtos/window_dtos/workspace_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::window_api {

// The id as sent (never trimmed) must name one plain workspace folder ("Workspace '{id}' does not
// exist" otherwise); the active id answers {id, true} at once, changing nothing.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::WorkspaceSummaryDto>>
switch_workspace(platform::shell::AppHandle app, dtos::window_dtos::SwitchWorkspaceRequest req);

// The trimmed id must be given, one plain folder and listed or active; `isActive` of the reply
// says whether the windows were reopened.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::WorkspaceSummaryDto>>
reset_workspace(platform::shell::AppHandle app, dtos::window_dtos::SwitchWorkspaceRequest req);

// {"Classic", true}. Until the new folder and its list are written a failure puts the old folder
// back; when that fails too, its own error names the folder that holds the old workspaces.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::WorkspaceSummaryDto>>
reset_all_workspaces(platform::shell::AppHandle app);

}  // namespace ozmira_halvo::api::window_api
