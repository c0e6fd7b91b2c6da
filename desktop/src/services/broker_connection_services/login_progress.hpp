// The progress of a broker login that the front end shows while a connect request runs
// ("adapter-login-progress" events), for the connect request that asked for it.
#pragma once

#include <optional>
#include <string_view>

#include "dtos/auth_dtos/session_dtos.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::services::broker_connection_services {

using dtos::auth_dtos::LoginProgressContext;
using dtos::auth_dtos::LoginStartupStage;

// The status of an explicit login of one adapter at `stage`: the adapter listed as starting at the
// first stage and as ready at every later one, the counts zero, no connection names.
dtos::auth_dtos::LoginStartupStatus login_startup_status_for_adapter(LoginStartupStage stage,
                                                                     std::string_view adapter);

// Emits "adapter-login-progress" for `stage` (of the VKM adapter) to every window when there is a
// context, the program accepts work, the context's session is still the signed-in one and the
// connection's adapter revision is still the context's; nothing otherwise. A failed emit is
// dropped: progress never fails the login.
void emit_adapter_login_progress(const platform::shell::AppHandle& app,
                                 const std::optional<LoginProgressContext>& context,
                                 LoginStartupStage stage);

}  // namespace ozmira_halvo::services::broker_connection_services
