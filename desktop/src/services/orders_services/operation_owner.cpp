#include "services/orders_services/operation_owner.hpp"

#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::services::orders_services {

ozmira_shared::Result<std::string> operation_owner_profile(const platform::shell::AppHandle& app) {
    // A blank name names nobody: hashing it would file every such session's operations under one
    // shared owner.
    auto user =
        state::auth_state::current_session_user(*app.state<state::auth_state::SessionState>());
    if (!user) return ozmira_shared::Err(std::move(user).error());
    auto digest = ozmira_shared::codec::sha256_hex(*user);
    if (!digest)
        return ozmira_shared::Err(
            ozmira_shared::error::api_error_with_detail("US0002", digest.error().text()));
    return std::move(*digest);
}

}  // namespace ozmira_halvo::services::orders_services
