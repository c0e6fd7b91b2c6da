// The session's side of a logout: its start (the `logout` command's service) and its hand-off once
// the window manager has closed Main. Every step names the logout's token, so a logout that lost
// the lifecycle to an exit or another transition does nothing more.
#include <optional>
#include <string>

#include "infra/security/broker_credentials_store.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/window_services/window_manager.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::services::auth_services {

namespace {

constexpr std::string_view kLogoutLog = "ozmira_halvo::services::auth_services::session_service";

}  // namespace

ozmira_shared::Result<void> begin_logout(const platform::shell::AppHandle& app) {
    OZ_LOG_INFO(kLogoutLog, "👋 Logging out current user session");
    auto lifecycle = app.state<application_services::AppLifecycleCoordinator>();
    const auto token = lifecycle->begin_logout();
    if (!token) {
        OZ_LOG_WARN(kLogoutLog,
                    "[Session] Rejecting duplicate logout while lifecycle shutdown is active.");
        return ozmira_shared::Err(login_in_progress_error());
    }
    auto asked = window_services::close_main_for_logout(app);
    if (!asked) {
        lifecycle->cancel_logout(*token);
        return ozmira_shared::Err(std::move(asked).error());
    }
    if (*asked) {
        // Without Main there is no window to run the logout from and none to show Login in its
        // place: the program ends instead.
        OZ_LOG_ERROR(kLogoutLog,
                     "[Session] Logout requested without Main; entering terminal shutdown instead "
                     "of opening Login.");
        (void)lifecycle->claim_terminal_exit();
        app.shell().exit(window_services::kLogoutFailureExitCode);
    }
    return ozmira_shared::Ok;
}

boost::asio::awaitable<bool> finish_logout_handoff(platform::shell::AppHandle app,
                                                   std::uint64_t token) {
    auto lifecycle = app.state<application_services::AppLifecycleCoordinator>();
    if (!lifecycle->begin_handover(token) || !lifecycle->is_handover_for(token)) {
        OZ_LOG_DEBUG(kLogoutLog,
                     "[Session] Skipping stale logout handoff after lifecycle ownership changed.");
        co_return false;
    }
    // Taken before the session ends: the profile whose records are closed below.
    auto owner = state::auth_state::operation_owner_profile(app);
    auto cleanup = run_logout_runtime_cleanup(app);
    co_await std::move(cleanup);
    app.state<state::auth_state::SessionState>()->end_for_logout();
    if (owner) {
        auto steps = app.try_state<LoginSteps>();
        if (steps && steps->close_profile_records) steps->close_profile_records(app, *owner);
    }
    if (auto monitor = app.try_state<state::monitoring::MonitorState>()) monitor->reset();
    // The broker passwords the session used stay in the credential store, not in memory.
    if (auto passwords = app.try_state<infra::security::BrokerCredentialsStore>())
        passwords->clear();
    co_return true;
}

}  // namespace ozmira_halvo::services::auth_services
