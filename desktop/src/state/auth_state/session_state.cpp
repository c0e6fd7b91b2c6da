/*
 * Keeps the current session and the adapter sessions under two separate locks, and derives keys
 * and owner names from the current one. Writers of the current session enter the gate as a
 * mutation and then lock; readers take a shared lock and return copies, so no caller holds a
 * reference into the state. The adapter functions never enter the gate. The free functions work
 * from one `snapshot()` or `identity()` copy, so a name and token they combine belong to the same
 * session.
 */
#include "state/auth_state/session_state.hpp"

#include <algorithm>

#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::auth_state {

// `gate` must not be null: it is dereferenced without a check at each entry.
SessionState::SessionState(std::shared_ptr<TransitionGate> gate) : gate_(std::move(gate)) {}

bool SessionState::try_begin(UserSession session) {
    // Gate first, lock second, as in `run_if_current`, which holds the gate while `identity()`
    // takes the lock. The opposite order here could leave the two waiting for each other.
    auto pass = gate_->enter(GateEntry::Mutation);
    std::unique_lock lock(current_mutex_);
    if (current_) return false;
    current_ = std::move(session);
    return true;
}

void SessionState::end(std::string_view token) {
    auto pass = gate_->enter(GateEntry::Mutation);
    std::unique_lock lock(current_mutex_);
    // Compared under the lock that guards the reset: if sign-in "A" fails after "B" was installed,
    // `end("A")` leaves "B" signed in.
    if (current_ && current_->token == token) current_.reset();
}

// Leaves the adapter sessions in place; `clear_adapter_sessions` is a separate call.
void SessionState::end_for_logout() {
    auto pass = gate_->enter(GateEntry::Mutation);
    std::unique_lock lock(current_mutex_);
    current_.reset();
}

std::optional<UserSession> SessionState::snapshot() const {
    std::shared_lock lock(current_mutex_);
    return current_;
}

std::optional<SessionIdentity> SessionState::identity() const {
    std::shared_lock lock(current_mutex_);
    if (!current_) return std::nullopt;
    return SessionIdentity{current_->username, current_->token};
}

bool SessionState::is_logged_in() const {
    std::shared_lock lock(current_mutex_);
    return current_.has_value();
}

void SessionState::store_adapter_login(BrokerInstanceKey key, UserSession session) {
    std::unique_lock lock(adapter_mutex_);
    // Replacing on an equal key keeps at most one entry per key. `adapter_session_for` relies on
    // this when it takes a second match to be another broker user.
    auto it = std::find_if(adapter_sessions_.begin(), adapter_sessions_.end(),
                           [&](const auto& entry) { return entry.first == key; });
    if (it != adapter_sessions_.end())
        it->second = std::move(session);
    else
        adapter_sessions_.emplace_back(std::move(key), std::move(session));
}

void SessionState::remove_adapter_sessions(std::string_view system_type,
                                           std::string_view connection_id) {
    std::unique_lock lock(adapter_mutex_);
    std::erase_if(adapter_sessions_, [&](const auto& entry) {
        return entry.first.system_type == system_type && entry.first.connection_id == connection_id;
    });
}

std::optional<UserSession> SessionState::adapter_session_for(std::string_view system_type,
                                                             std::string_view connection_id) const {
    std::shared_lock lock(adapter_mutex_);
    const UserSession* found = nullptr;
    for (const auto& [key, session] : adapter_sessions_) {
        if (key.system_type != system_type || key.connection_id != connection_id) continue;
        // A second match settles the answer as ambiguous, so the rest is not searched.
        if (found != nullptr) return std::nullopt;
        found = &session;
    }
    if (found == nullptr) return std::nullopt;
    // `found` points into the vector, so the copy has to be made while the lock is still held.
    return *found;
}

std::size_t SessionState::adapter_session_count() const {
    std::shared_lock lock(adapter_mutex_);
    return adapter_sessions_.size();
}

void SessionState::clear_adapter_sessions() {
    std::unique_lock lock(adapter_mutex_);
    adapter_sessions_.clear();
}

std::string session_key_of(const UserSession& session) {
    std::string key;
    // Exact size, so the appends need no further allocation: "ann" with "t1" takes 3 + 1 + 2 = 6
    // bytes. Without the NUL, "ab" with "c" and "a" with "bc" would give the same key.
    key.reserve(session.username.size() + 1 + session.token.size());
    key.append(session.username).push_back('\0');
    key.append(session.token);
    return key;
}

ozmira_shared::Result<std::string> session_unavailable_error(const SessionState& session) {
    auto current = session.snapshot();
    if (!current) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("US0002"));
    return session_key_of(*current);
}

ozmira_shared::Result<std::string> current_session_user(const SessionState& session) {
    auto current = session.snapshot();
    if (!current || ozmira_shared::utils::white_space::trim_white_space(current->username).empty())
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("US0002"));
    // Trimming serves only the blank test; " ann " is returned with its spaces.
    return std::move(current->username);
}

ozmira_shared::Result<std::string> operation_owner_profile(const platform::shell::AppHandle& app) {
    // A blank name names nobody: hashing it would file every such session's operations under one
    // shared owner.
    auto user = current_session_user(*app.state<SessionState>());
    if (!user) return ozmira_shared::Err(std::move(user).error());
    auto digest = ozmira_shared::codec::sha256_hex(*user);
    // A failed hash shares the code "US0002" with a missing sign-in; only the detail text tells
    // them apart.
    if (!digest)
        return ozmira_shared::Err(
            ozmira_shared::error::api_error_with_detail("US0002", digest.error().text()));
    return std::move(*digest);
}

ozmira_shared::Result<std::pair<std::string, std::string>> require_login(
    const SessionState& session) {
    auto current = session.identity();
    if (!current) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0003"));
    return std::move(*current);
}

}  // namespace ozmira_halvo::state::auth_state
