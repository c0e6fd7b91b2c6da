// The linked window groups of a workspace follow each committed strategy contract list: a group
// that selected a renamed contract moves to its new source key, a group whose selected contract is
// gone loses its selection, and the record remembers renames (`strategy_key_aliases`) so that an
// old key a window still sends reaches the newest one. Source keys are compared ASCII
// case-insensitively here, as the windows spell them in any case.
//
// Pure over the records it is given: the caller holds the linked-window state's lock for the whole
// operation, then tells each update's windows and has the workspace written once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "state/general_state/linked_window_state.hpp"

namespace ozmira_halvo::services::window_services {

// A group whose state a committed strategy contract list changed, with its windows in their
// set's order.
struct LinkedGroupStrategyUpdate {
    infra::persistence::dtos::LinkedWindowGroupState state;
    std::vector<std::string> members;
};

// The workspace's record (created empty when missing) reconciled with a committed list of
// `revision`: its source keys (`strategy_contract_lines`) and the rename its change made, already
// filtered against the list. Rename updates first, then the cleared groups.
std::vector<LinkedGroupStrategyUpdate> apply_strategy_contracts_to_linked_groups(
    state::general_state::LinkedWindowWorkspaces& workspaces, const std::string& workspace_id,
    std::uint64_t revision, const std::vector<std::string>& keys,
    const std::optional<dtos::events_dtos::StrategyContractRename>& rename);

// Nothing when the record already took this or a later revision; otherwise the rename, the
// record's keys (upper-cased), the aliases pruned (an old key that exists again, a target that is
// gone) and the groups whose strategy selection is gone cleared.
std::vector<LinkedGroupStrategyUpdate> reconcile_linked_strategy_state(
    state::general_state::WorkspaceLinkedState& record, std::uint64_t revision,
    const std::vector<std::string>& keys,
    const std::optional<dtos::events_dtos::StrategyContractRename>& rename);

// Remembers `old_key` -> `new_key` (both trimmed; nothing when either is empty or they differ only
// in case), points older aliases of `old_key` at `new_key`, and moves the groups that selected
// `old_key`.
std::vector<LinkedGroupStrategyUpdate> apply_strategy_rename_to_linked_groups(
    state::general_state::WorkspaceLinkedState& record, std::string_view old_key,
    std::string_view new_key);

// The group's selection moved to `new_key` when it is `old_key` (any case, untrimmed): version
// raised, no author. None otherwise.
std::optional<LinkedGroupStrategyUpdate> rename_strategy_selection(
    const state::general_state::WorkspaceLinkedState& record,
    infra::persistence::dtos::LinkedWindowGroupState& state, std::string_view old_key,
    std::string_view new_key);

// The group's selection cleared when it is a strategy source key the record's keys no longer hold
// (looked up upper-cased, untrimmed): version raised, no author; the account stays. None
// otherwise, and for every selection that is not a strategy source key.
std::optional<LinkedGroupStrategyUpdate> clear_missing_strategy_selection(
    const state::general_state::WorkspaceLinkedState& record,
    infra::persistence::dtos::LinkedWindowGroupState& state);

}  // namespace ozmira_halvo::services::window_services
