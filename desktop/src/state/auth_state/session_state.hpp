// Who is signed in: the one current application session, and the broker sessions that workers
// reported for single broker connections.
//
// Session transitions pass the shared transition gate, then take the session's own lock; reads
// take only that lock. The broker session map has a lock of its own, never held with the other.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/auth_dm/session_dm.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "state/transition_gate.hpp"

namespace ozmira_halvo::state::auth_state {

using domain::auth_dm::BrokerInstanceKey;
using dtos::auth_dtos::UserSession;

class SessionState {
public:
    explicit SessionState(std::shared_ptr<TransitionGate> gate);

    // Installs the session when nobody is signed in; false (and the session dropped) otherwise.
    bool try_begin(UserSession session);
    // Signs the current session out, whoever it is.
    void end_for_logout();
    // A copy of the current session, or none.
    std::optional<UserSession> snapshot() const;

    void store_adapter_login(BrokerInstanceKey key, UserSession session);
    // The broker session stored for a connection of an adapter kind (any broker user), if any.
    std::optional<UserSession> adapter_session(std::string_view system_type,
                                               std::string_view connection_id) const;
    std::size_t adapter_session_count() const;
    void clear_adapter_sessions();

private:
    std::shared_ptr<TransitionGate> gate_;
    mutable std::shared_mutex current_mutex_;
    std::optional<UserSession> current_;
    mutable std::shared_mutex adapter_mutex_;
    std::vector<std::pair<BrokerInstanceKey, UserSession>> adapter_sessions_;
};

// The key of the current session (user name, one NUL character, session token), which work that
// must not outlive a sign-in captures and compares later; "US0002" when nobody is signed in.
ozmira_shared::Result<std::string> session_unavailable_error(const SessionState& session);

// The signed-in user's name as stored, when it is not blank (Unicode white space); otherwise
// "US0002". The session check that queue callers run before they build a request.
ozmira_shared::Result<std::string> current_session_user(const SessionState& session);

// The signed-in session's user name and session token; "MN0003" when nobody is signed in.
ozmira_shared::Result<std::pair<std::string, std::string>> require_login(
    const SessionState& session);

}  // namespace ozmira_halvo::state::auth_state
