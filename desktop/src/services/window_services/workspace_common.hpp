// What the workspace manager's files share: its log target, its WN0001 errors (which carry a
// message of their own in place of the catalogue's; a refusal no retry can mend without its
// action) and the byte-for-byte id lookup.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::services::window_services::workspace_detail {

inline constexpr std::string_view kWorkspaceManagerLog =
    "ozmira_halvo::services::window_services::workspace_manager";

inline ozmira_shared::error::ApiError workspace_error(std::string_view message) {
    return ozmira_shared::error::api_error_from_code("WN0001").with_message(message);
}

// A request that the workspaces as they stand refuse (a bad or taken id, the active one deleted):
// sent again unchanged it is refused again, so it carries no "retry" action.
inline ozmira_shared::error::ApiError workspace_refusal(std::string_view message) {
    return workspace_error(message).without_action();
}

// The system's text of a failed file operation, with its number.
inline std::string os_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

inline bool listed(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace ozmira_halvo::services::window_services::workspace_detail
