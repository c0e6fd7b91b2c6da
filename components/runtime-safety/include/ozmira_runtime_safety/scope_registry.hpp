// ScopeRegistry: one lease token per scope, and the test whether a token is still the current one.
//
// The owner registers a scope when work for it begins and carries the token with the work; before
// the work's result takes effect it checks `scope_token_matches` with that token and drops the
// result on false, because a newer registration, a release or a clear superseded it. Tokens come
// from one counter per registry that never goes back (a clear keeps it), so a token handed out
// later is always larger than every earlier one.
//
// The registry has no lock of its own: its owner keeps it inside a state object behind that
// object's lock, and makes the check and the change it protects under one holding of that lock.
// Separate registries share nothing and can be used from different threads without coordination.
//
// Scopes are trimmed of Unicode white space (ozmira_shared/utils/white_space.hpp) by every
// operation and then compare byte for byte; any other text, control characters and NUL included, is
// a valid scope.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ozmira_runtime_safety/detail/text_key.hpp"
#include "ozmira_runtime_safety/error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_runtime_safety {

class ScopeRegistry {
public:
    ScopeRegistry() = default;

    // A new token for the scope, replacing the one it had. The token is the previous token of
    // this registry plus one (the first is 1), saturating at 2^64 - 1. An empty scope fails with
    // `error::kEmptyScope` and changes nothing.
    ozmira_shared::Result<std::uint64_t, RuntimeSafetyError> register_scope(std::string_view scope);

    // True only when the scope is registered and its current token is `token`. An empty scope is
    // simply not registered: false, never an error.
    bool scope_token_matches(std::string_view scope, std::uint64_t token) const;

    // The scope's current token, if it is registered.
    std::optional<std::uint64_t> scope_token(std::string_view scope) const;

    // Forgets the scope; true when it was registered. An empty scope fails as in
    // `register_scope`. The counter is unchanged.
    ozmira_shared::Result<bool, RuntimeSafetyError> release_scope(std::string_view scope);

    // Forgets every scope. The counter is kept, so no token handed out before can match again.
    void clear_scopes();

private:
    friend struct ScopeRegistryTestPeer;

    detail::TextKeyMap<std::uint64_t> tokens_;
    std::uint64_t last_token_ = 0;
};

}  // namespace ozmira_runtime_safety
