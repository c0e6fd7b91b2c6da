#include "ozmira_runtime_safety/scope_registry.hpp"

#include <limits>
#include <string>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_runtime_safety {

using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::utils::white_space::trim_white_space;

Result<std::uint64_t, RuntimeSafetyError> ScopeRegistry::register_scope(std::string_view scope) {
    const std::string_view key = trim_white_space(scope);
    if (key.empty()) return Err(error::kEmptyScope);

    // Saturate rather than wrap: a wrapped counter would hand out 1 again and let a long-dead
    // lease match a new registration.
    const std::uint64_t token =
        last_token_ == std::numeric_limits<std::uint64_t>::max() ? last_token_ : last_token_ + 1;
    // Store first and count after, so that a failed allocation leaves the registry as it was.
    if (auto found = tokens_.find(key); found != tokens_.end()) {
        found->second = token;
    } else {
        tokens_.emplace(std::string(key), token);
    }
    last_token_ = token;
    return token;
}

bool ScopeRegistry::scope_token_matches(std::string_view scope, std::uint64_t token) const {
    const auto current = scope_token(scope);
    return current && *current == token;
}

std::optional<std::uint64_t> ScopeRegistry::scope_token(std::string_view scope) const {
    const auto found = tokens_.find(trim_white_space(scope));
    if (found == tokens_.end()) return std::nullopt;
    return found->second;
}

Result<bool, RuntimeSafetyError> ScopeRegistry::release_scope(std::string_view scope) {
    const std::string_view key = trim_white_space(scope);
    if (key.empty()) return Err(error::kEmptyScope);
    const auto found = tokens_.find(key);
    if (found == tokens_.end()) return false;
    tokens_.erase(found);
    return true;
}

void ScopeRegistry::clear_scopes() {
    tokens_.clear();
}

}  // namespace ozmira_runtime_safety
