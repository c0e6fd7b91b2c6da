/*
 * Brings the group selections of one workspace record in line with a new strategy contract list
 * and returns one update per change. The order matters: the revision gate, then the rename, then
 * the new set of known keys, then the pruning of aliases, and last the clearing of selections that
 * are gone. The aliases and known keys left in the record are what `apply_linked_window_patch`
 * later uses to translate keys that windows send.
 */
#include "services/window_services/linked_strategy_follow_up.hpp"

#include <set>

#include "ozmira_shared/utils/white_space.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/saturating_u64.hpp"

namespace ozmira_halvo::services::window_services {

namespace {

using infra::persistence::dtos::LinkedWindowGroupState;
using ozmira_shared::utils::white_space::trim_white_space;
using state::broker_state::ascii_case_insensitive_equal;
using state::broker_state::ascii_upper_case;
using state::general_state::WorkspaceLinkedState;

// The group changed under the windows' feet: a new version that no window wrote.
LinkedGroupStrategyUpdate follow_up_update(const WorkspaceLinkedState& record,
                                           LinkedWindowGroupState& state) {
    // Both fields change before the state is copied into the update, so the windows are told the
    // raised version, and later changes to the record do not reach an update already built.
    state.updated_by_window_label.reset();
    state.version = state::SaturatingU64(state.version).advance();
    return {state, linked_group_members(record, state.group_id)};
}

}  // namespace

std::vector<LinkedGroupStrategyUpdate> apply_strategy_contracts_to_linked_groups(
    state::general_state::LinkedWindowWorkspaces& workspaces, const std::string& workspace_id,
    std::uint64_t revision, const std::vector<std::string>& keys,
    const std::optional<dtos::events_dtos::StrategyContractRename>& rename) {
    return reconcile_linked_strategy_state(workspaces[workspace_id], revision, keys, rename);
}

std::vector<LinkedGroupStrategyUpdate> reconcile_linked_strategy_state(
    WorkspaceLinkedState& record, std::uint64_t revision, const std::vector<std::string>& keys,
    const std::optional<dtos::events_dtos::StrategyContractRename>& rename) {
    // The record's revision only moves forward: a slower, older list never undoes a newer one.
    if (record.strategy_revision && *record.strategy_revision >= revision) return {};
    // Stored before anything else changes: with 7 stored, lists 6 and 7 return nothing and 8 goes
    // on.
    record.strategy_revision = revision;

    std::vector<LinkedGroupStrategyUpdate> updates;
    // The rename must run before the clearing below, which would otherwise find the old key
    // missing and drop a selection that only needed to move.
    if (rename)
        updates = apply_strategy_rename_to_linked_groups(record, rename->old_key, rename->new_key);

    std::set<std::string> known;
    for (const auto& key : keys) known.insert(ascii_upper_case(key));
    record.known_strategy_keys = std::move(known);
    // For an alias A -> B, the entry goes when A is in the list again, since A then means itself,
    // or when B is not in the list.
    std::erase_if(record.strategy_key_aliases, [&](const auto& alias) {
        return record.known_strategy_keys->contains(alias.first) ||
               !record.known_strategy_keys->contains(ascii_upper_case(alias.second));
    });
    for (auto& [id, state] : record.group_states)
        if (auto cleared = clear_missing_strategy_selection(record, state))
            updates.push_back(std::move(*cleared));
    return updates;
}

std::vector<LinkedGroupStrategyUpdate> apply_strategy_rename_to_linked_groups(
    WorkspaceLinkedState& record, std::string_view old_key, std::string_view new_key) {
    const std::string from(trim_white_space(old_key));
    const std::string to(trim_white_space(new_key));
    if (from.empty() || to.empty() || ascii_case_insensitive_equal(from, to)) return {};
    // After A -> B, a rename B -> C adds B -> C here and the loop below turns A -> B into A -> C.
    // Renaming B back to A leaves A -> A, which the pruning in the reconcile drops once A is
    // listed.
    record.strategy_key_aliases.insert_or_assign(ascii_upper_case(from), to);
    // Chains collapse onto the newest key.
    for (auto& [alias, target] : record.strategy_key_aliases)
        if (ascii_case_insensitive_equal(target, from)) target = to;
    std::vector<LinkedGroupStrategyUpdate> updates;
    for (auto& [id, state] : record.group_states)
        if (auto moved = rename_strategy_selection(record, state, from, to))
            updates.push_back(std::move(*moved));
    return updates;
}

std::optional<LinkedGroupStrategyUpdate> rename_strategy_selection(
    const WorkspaceLinkedState& record, LinkedWindowGroupState& state, std::string_view old_key,
    std::string_view new_key) {
    if (!state.selected_instrument ||
        !ascii_case_insensitive_equal(*state.selected_instrument, old_key))
        return std::nullopt;
    state.selected_instrument = std::string(new_key);
    return follow_up_update(record, state);
}

std::optional<LinkedGroupStrategyUpdate> clear_missing_strategy_selection(
    const WorkspaceLinkedState& record, LinkedWindowGroupState& state) {
    if (!state.selected_instrument || !is_strategy_contract_key(*state.selected_instrument))
        return std::nullopt;
    // The reconcile fills `known_strategy_keys` before it calls this; in a record without that
    // set, a selected strategy key counts as gone.
    if (record.known_strategy_keys &&
        record.known_strategy_keys->contains(ascii_upper_case(*state.selected_instrument)))
        return std::nullopt;
    state.selected_instrument.reset();
    return follow_up_update(record, state);
}

}  // namespace ozmira_halvo::services::window_services
