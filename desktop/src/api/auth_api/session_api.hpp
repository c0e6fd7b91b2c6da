// The session commands' bodies: `get_session` answers the signed-in session, or null;
// `get_login_preferences` what the Login window pre-fills, its remembered password handed to the
// window labelled "login" alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "api/register/command_callers.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::api::auth_api {

std::optional<dtos::auth_dtos::UserSession> get_session(const platform::shell::AppHandle& app);

boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::LoginPreferences>>
get_login_preferences(platform::shell::AppHandle app, register_::InvokingWindow caller,
                      std::optional<std::string> username);

}  // namespace ozmira_halvo::api::auth_api
