/*
 * Copies and swaps whole workspaces in the layout cache and hands out numbered save tokens. The
 * methods take no lock themselves and rely on the caller's.
 */
#include "state/general_state/dockview_state.hpp"

#include <limits>
#include <utility>

namespace ozmira_halvo::state::general_state {

// Uses find because operator[] would add an entry for an unknown workspace.
WorkspaceLayouts DockviewCache::copy_workspace(const std::string& workspace_id) const {
    const auto found = layouts.find(workspace_id);
    if (found == layouts.end()) return {};
    return found->second;
}

WorkspaceLayouts DockviewCache::replace_workspace(const std::string& workspace_id,
                                                  WorkspaceLayouts windows) {
    auto& slot = layouts[workspace_id];
    std::swap(slot, windows);
    // The counter is not reset, so a withdrawn number cannot match a token issued later.
    save_tokens.clear();
    return windows;
}

SaveTokenIssue DockviewCache::issue_save_token(const std::string& label,
                                               const std::set<std::string, std::less<>>& live,
                                               std::uint64_t& token) {
    std::erase_if(save_tokens, [&](const auto& entry) { return !live.contains(entry.first); });
    // Runs after closed windows were dropped, so they use up no place. With 128 holders, one of
    // them may still renew its token.
    if (!save_tokens.contains(label) && save_tokens.size() >= kMaxSaveTokenHolders)
        return SaveTokenIssue::too_many_holders;
    if (save_token_counter == std::numeric_limits<std::uint64_t>::max())
        return SaveTokenIssue::exhausted;
    // Incremented first, so the first token is 1.
    token = ++save_token_counter;
    save_tokens.insert_or_assign(label, token);
    return SaveTokenIssue::issued;
}

bool DockviewCache::holds_save_token(const std::string& label, std::uint64_t token) const {
    const auto found = save_tokens.find(label);
    return found != save_tokens.end() && found->second == token;
}

}  // namespace ozmira_halvo::state::general_state
