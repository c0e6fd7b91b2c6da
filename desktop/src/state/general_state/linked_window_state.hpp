// The linked window groups of each workspace: the groups (built-in and custom), the shared
// selection (instrument, account) of each, the windows that joined them, and what the strategy
// contract list taught about renamed and existing contract keys. Behind the async kit's
// read-write lock; the operations on one workspace's record are the linked window state
// manager's (services/window_services/linked_window_state_manager).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "ozmira_shared/async/rwlock.hpp"

namespace ozmira_halvo::state::general_state {

struct WorkspaceLinkedState {
    // The upper-cased keys of the strategy contracts that exist; none until a committed list was
    // applied, and while none, every strategy contract key is accepted.
    std::optional<std::set<std::string>> known_strategy_keys;
    // In creation order; empty stands for the built-in groups, which replace it at the first
    // change to the list.
    std::vector<infra::persistence::dtos::LinkedWindowGroupMetadata> groups;
    // group id -> the group's shared selection, for the groups that have one
    std::map<std::string, infra::persistence::dtos::LinkedWindowGroupState> group_states;
    // group id -> the labels of the windows that joined it; never stored
    std::map<std::string, std::set<std::string>> members;
    // upper-cased old source key of a renamed strategy contract -> its latest source key; never
    // stored
    std::map<std::string, std::string> strategy_key_aliases;
    // The lowest number the next custom group may take; it never decreases.
    std::uint64_t sequence = 0;
    // The revision of the last committed strategy contract list applied here; never stored.
    std::optional<std::uint64_t> strategy_revision;

    friend bool operator==(const WorkspaceLinkedState&, const WorkspaceLinkedState&) = default;
};

// workspace id -> its record
using LinkedWindowWorkspaces = std::map<std::string, WorkspaceLinkedState>;

class LinkedWindowState {
public:
    ozmira_shared::async::RwLock<LinkedWindowWorkspaces>& workspaces() { return workspaces_; }

private:
    ozmira_shared::async::RwLock<LinkedWindowWorkspaces> workspaces_;
};

}  // namespace ozmira_halvo::state::general_state
