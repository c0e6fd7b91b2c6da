#include "api/auth_api/session_api.hpp"

#include "platform/shell/app_handle.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "state/auth_state/session_checks.hpp"

namespace ozmira_halvo::api::auth_api {

std::optional<dtos::auth_dtos::UserSession> get_session(const platform::shell::AppHandle& app) {
    return state::auth_state::current_user_session(app);
}

boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::LoginPreferences>>
get_login_preferences(platform::shell::AppHandle app, register_::InvokingWindow caller,
                      std::optional<std::string> username) {
    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    auto backend = app.state<platform::credential_store::CredentialBackend>();
    auto settings = app.state<services::settings_services::SettingsCommitCoordinator>();
    co_return co_await services::auth_services::login_preferences(
        std::move(backend), std::move(settings), std::move(username), caller.label == "login");
}

}  // namespace ozmira_halvo::api::auth_api
