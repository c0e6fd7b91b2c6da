// The workflow steps the drivers and the worker supervisor take from the services above them:
// ending a worker with the shared disconnect, loading the runtime configuration when none is held,
// the check that work started under a session may still apply its result, and the progress of a
// VKM login shown to the front end. One function each, set by the program's start-up when it
// registers the services (managed state), so that no driver includes a service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::infra::adapters {

struct AdapterWorkflowSteps {
    // The shared disconnect request of the connection's worker, then its retirement.
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle app, std::string adapter_type, std::string connection_id)>
        disconnect_worker_with_ack;
    // Loads the packaged runtime configuration and stores it in the configuration state.
    std::function<ozmira_shared::Result<domain::config_dm::RuntimeConfig>(
        const platform::shell::AppHandle& app)>
        load_runtime_config;
    // Work is accepted and `session_key` (user name, NUL, session token) is the signed-in session.
    std::function<bool(const platform::shell::AppHandle& app, std::string_view session_key)>
        session_matches_user;
    // "adapter-login-progress" for the connect request of `context`, while it is still current.
    std::function<void(const platform::shell::AppHandle& app,
                       const std::optional<dtos::auth_dtos::LoginProgressContext>& context,
                       dtos::auth_dtos::LoginStartupStage stage)>
        emit_login_progress;
};

// The runtime configuration held in the configuration state, else the one the loader loads.
ozmira_shared::Result<domain::config_dm::RuntimeConfig> current_runtime_config(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::infra::adapters
