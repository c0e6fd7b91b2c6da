// The session commands' bodies: `login` signs a user in to a local profile; `get_session` answers
// the signed-in session, or null; `get_login_preferences` what the Login window pre-fills, its
// remembered password handed to the window labelled "login" alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "api/command_callers.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/result.hpp"
#include "services/auth_services/session_service.hpp"

namespace ozmira_halvo::state::auth_state {
class SessionState;
}

namespace ozmira_halvo::api::auth_api {

// The session a request would sign in, checked in this order: the user name trimmed of white
// space is empty ("US0001.usernameRequired"); it is not a name a profile folder may have on any
// desktop platform: longer than 128 bytes, ending in ".", a device name ("CON", "PRN", "AUX",
// "NUL", "COM1" to "COM9", "LPT1" to "LPT9", any letter case) before its first "." (or as a whole),
// a control character (below U+0020, U+007F to U+009F), one of < > : " / \ | ? *, or "." or
// ".." ("US0001.usernameInvalid"); the password is empty, untrimmed ("US0002.passwordRequired").
// The session has the trimmed name, the token "local-token-<name>-<n>" (n counts every session
// built in this process, from 1) and no trading accounts.
ozmira_shared::Result<dtos::auth_dtos::UserSession> validate_login_request(
    const dtos::auth_dtos::LoginRequest& request);

// Installs the session when nobody is signed in; "US0002.sessionActive" otherwise.
ozmira_shared::Result<void> begin_user_session(state::auth_state::SessionState& sessions,
                                               const dtos::auth_dtos::UserSession& session);

// The `login` command: "LO0001.inProgress" while a logout or exit is under way; then the request
// checked, the session begun and the sign-in run; a failed sign-in ends the session it began.
boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::UserSession>> login(
    platform::shell::AppHandle app, dtos::auth_dtos::LoginRequest request,
    std::optional<services::auth_services::StartupProgressSink> progress);

// The `logout` command: "success" once the logout began and Main was asked to close (or, without
// Main, once the program's exit was requested); "LO0001.inProgress" during another logout or an
// exit; Main's close error, the program staying signed in.
boost::asio::awaitable<ozmira_shared::Result<std::string>> logout(platform::shell::AppHandle app);

std::optional<dtos::auth_dtos::UserSession> get_session(const platform::shell::AppHandle& app);

boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::LoginPreferences>>
get_login_preferences(platform::shell::AppHandle app, register_::InvokingWindow caller,
                      std::optional<std::string> username);

}  // namespace ozmira_halvo::api::auth_api
