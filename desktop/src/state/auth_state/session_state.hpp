// Who is signed in: the one current application session, and the broker sessions that workers
// reported for single broker connections.
//
// Session transitions (and `run_if_current`) pass the shared transition gate first, then take the
// session's own lock; reads take only that lock, so a reader may see a transition that has just
// finished, never half of one. The broker session map has a lock of its own, never held with the
// other. Nothing here is stored: after a restart nobody is signed in.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/auth_dm/session_dm.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "state/transition_gate.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::state::auth_state {

using domain::auth_dm::BrokerInstanceKey;
using domain::auth_dm::SessionIdentity;
using dtos::auth_dtos::UserSession;

class SessionState {
public:
    explicit SessionState(std::shared_ptr<TransitionGate> gate);

    // Installs the session when nobody is signed in; false (and the session dropped) otherwise.
    // Two sign-ins at once cannot both win: the check and the install are one transition.
    bool try_begin(UserSession session);
    // Ends the current session only when its token is `token` byte for byte, so a failed sign-in
    // never removes a newer session; anything else changes nothing.
    void end(std::string_view token);
    // Signs the current session out, whoever it is (the logout hand-over).
    void end_for_logout();
    // A copy of the current session, or none.
    std::optional<UserSession> snapshot() const;
    // The current session's user name and token, or none.
    std::optional<SessionIdentity> identity() const;
    bool is_logged_in() const;

    // Stores a broker session, replacing the one of an equal key (all three texts equal).
    void store_adapter_login(BrokerInstanceKey key, UserSession session);
    // Removes every broker session of the connection, whatever its broker user.
    void remove_adapter_sessions(std::string_view system_type, std::string_view connection_id);
    // The connection's broker session when exactly one is stored for it (any broker user); none
    // when there is none, and none when two broker users share the connection, so that neither is
    // picked by chance.
    std::optional<UserSession> adapter_session_for(std::string_view system_type,
                                                   std::string_view connection_id) const;
    std::size_t adapter_session_count() const;
    void clear_adapter_sessions();

    // Runs `action` only while the session `expected` (user name and token, byte for byte) is
    // current, holding the transition gate while it runs: no sign-in, logout or other gated
    // transition can interleave, so the action must not start one itself (it would wait for
    // ever). Without a result: whether it ran; with one: the result when it ran, else none. The
    // gate is released however the action ends.
    template <class F>
    auto run_if_current(const SessionIdentity& expected, F&& action) {
        using R = std::invoke_result_t<F&>;
        auto pass = gate_->enter(GateEntry::Hold);
        const bool current = identity() == expected;
        if constexpr (std::is_void_v<R>) {
            if (current) action();
            return current;
        } else {
            return current ? std::optional<R>(action()) : std::optional<R>();
        }
    }

private:
    std::shared_ptr<TransitionGate> gate_;
    mutable std::shared_mutex current_mutex_;
    std::optional<UserSession> current_;
    mutable std::shared_mutex adapter_mutex_;
    std::vector<std::pair<BrokerInstanceKey, UserSession>> adapter_sessions_;
};

// The key of a session: its user name, one NUL character and its token.
std::string session_key_of(const UserSession& session);

// The key of the current session, which work that must not outlive a sign-in captures and
// compares later; "US0002" when nobody is signed in.
ozmira_shared::Result<std::string> session_unavailable_error(const SessionState& session);

// The signed-in user's name as stored, when it is not blank (Unicode white space); otherwise
// "US0002". The session check that queue callers run before they build a request.
ozmira_shared::Result<std::string> current_session_user(const SessionState& session);

// Whose order operations are whose: the owner profile of the signed-in user (the SHA-256 of the
// user name in 64 lower-case hex digits), which operation identities and journal entries carry,
// and which a lost connection names to the journal. "US0002" when nobody is signed in, or the user
// name is blank (nothing but white space). The digest is of the name as stored, untrimmed.
ozmira_shared::Result<std::string> operation_owner_profile(const platform::shell::AppHandle& app);

// The signed-in session's user name and session token; "MN0003" when nobody is signed in.
ozmira_shared::Result<std::pair<std::string, std::string>> require_login(
    const SessionState& session);

}  // namespace ozmira_halvo::state::auth_state
