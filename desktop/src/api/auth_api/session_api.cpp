#include "api/auth_api/session_api.hpp"

#include "state/auth_state/session_checks.hpp"

namespace ozmira_halvo::api::auth_api {

std::optional<dtos::auth_dtos::UserSession> get_session(const platform::shell::AppHandle& app) {
    return state::auth_state::current_user_session(app);
}

}  // namespace ozmira_halvo::api::auth_api
