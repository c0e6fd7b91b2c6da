// The session command's body: `get_session` answers the signed-in session, or null.
#pragma once

#include <optional>

#include "dtos/auth_dtos/session_dtos.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::api::auth_api {

std::optional<dtos::auth_dtos::UserSession> get_session(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::api::auth_api
