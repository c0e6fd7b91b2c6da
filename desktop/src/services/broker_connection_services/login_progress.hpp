// The progress of a broker login that the front end shows while a connect request runs
// ("adapter-login-progress" events), for the connect request that asked for it.
#pragma once

#include <optional>

#include "dtos/auth_dtos/session_dtos.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::services::broker_connection_services {

using dtos::auth_dtos::LoginProgressContext;
using dtos::auth_dtos::LoginStartupStage;

// Emits "adapter-login-progress" for `stage` when there is a context, the signed-in user is still
// its user and the connection's adapter revision is still its revision; nothing otherwise. Never
// fails the login.
void emit_adapter_login_progress(const platform::shell::AppHandle& app,
                                 const std::optional<LoginProgressContext>& context,
                                 LoginStartupStage stage);

}  // namespace ozmira_halvo::services::broker_connection_services
