// The strategy contract list as the windows read it, and what names and compares strategy
// contracts outside the cache: their source keys, the comparisons the change workflows use to see
// whether a contract changed underneath them, the check that a VKM adapter is configured, and the
// two events on "frontend:strategy-contracts".
//
// Reading follows the cache's order: answered from the cache while it is ready and no change
// runs; else, after any running change, one refresh at a time (a caller that finds one running
// waits for it and starts over, a forced caller fails at once with "ST0009"), whose list commits
// only when nothing changed the list meanwhile (otherwise it is dropped and fetched again). The
// refresh slot is freed on every path, a caller's task dropped mid-fetch too. Every answer goes to
// the session's monitoring, to every window ("strategy-contracts-committed") and to the linked
// windows of the active workspace.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/auth_dm/session_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/strategy_contract_state.hpp"

namespace ozmira_halvo::services::strategy_services {

using ozmira_shared::nats::nats_payload::StrategyContract;
using ozmira_shared::nats::nats_payload::StrategyContractList;
using ozmira_shared::nats::nats_payload::StrategyLegContract;
using state::broker_state::StrategyContractSnapshot;
using state::broker_state::StrategyContractState;
using StrategyMutationGuard = StrategyContractState::StrategyMutationGuard;

// A linked-window group whose state a committed list changed, and the window to tell.
struct LinkedWindowStrategyUpdate {
    std::string window_label;
    infra::persistence::dtos::LinkedWindowGroupState state;
};

// Who else takes a committed list. The linked-window area fills these in (managed state); a
// member left empty is skipped. The monitoring is told through the signed-in session.
struct StrategyContractSubscribers {
    // The active workspace, read once at the start of a list request.
    std::function<std::optional<std::string>()> active_workspace;
    // Applies the source keys ("STRATEGY\<name>\<date>") of a revision, with the renaming of
    // one key when the list was committed by one, to the workspace's linked-window groups (under
    // their write lock, which it waits for); nothing when the workspace already took this or a
    // later revision.
    std::function<boost::asio::awaitable<std::vector<LinkedWindowStrategyUpdate>>(
        const std::string& workspace_id, std::uint64_t revision,
        const std::vector<std::string>& keys,
        const std::optional<dtos::events_dtos::StrategyContractRename>& rename)>
        reconcile_linked_windows;
    // Has the workspace's linked-window state written again.
    std::function<void(const std::string& workspace_id)> bump_persist_generation;
};

// The renaming of one source key, published with a committed list (none from a refresh).
using dtos::events_dtos::StrategyContractRename;

// ---- source keys and comparisons ----
//
// A contract's source key is "STRATEGY\" + its trimmed name + "\" + its trimmed date: the key
// under which watchlists, order entry, linked windows and monitor rules name it. Source keys are
// compared ASCII case-insensitively; the cache's own key (without the prefix) byte for byte.

std::string strategy_contract_source_key(const StrategyContract& contract);
// The source keys of `contracts`, in list order.
std::vector<std::string> strategy_contract_lines(const std::vector<StrategyContract>& contracts);
// The first contract whose source key equals `target` trimmed (ASCII case-insensitively); none
// otherwise. Spacing inside the target (around the backslashes) is not forgiven.
const StrategyContract* find_strategy_contract_by_source_key(
    const std::vector<StrategyContract>& contracts, std::string_view target);
// None when the original name and date give the modified contract's source key byte for byte
// (a change of case alone is a rename).
std::optional<StrategyContractRename> strategy_contract_rename_between(
    std::string_view original_contract_name, std::string_view original_contract_date,
    const StrategyContract& modified);
// The rename while its new key (as given) names a contract of the committed list; else none (the
// renamed contract went meanwhile).
std::optional<StrategyContractRename> filter_committed_rename(
    const std::vector<StrategyContract>& contracts, std::optional<StrategyContractRename> rename);
// Every field equal; the floating-point fields as numbers, so a NaN is never equal.
bool strategy_contract_equals(const StrategyContract& a, const StrategyContract& b);
bool strategy_legs_equal(const std::vector<StrategyLegContract>& a,
                         const std::vector<StrategyLegContract>& b);
// Both lists hold the contract of that name and date, and the two are equal.
bool strategy_contract_unchanged_between(const std::vector<StrategyContract>& before,
                                         const std::vector<StrategyContract>& after,
                                         std::string_view contract_name,
                                         std::string_view contract_date);
// Every source key found in both lists with equal contracts; an empty key list gives true.
bool strategy_contracts_unchanged_between(const std::vector<StrategyContract>& before,
                                          const std::vector<StrategyContract>& after,
                                          const std::vector<std::string>& source_keys);
// Whether a failed change's error gets the "retry_revision" the window may retry against: never
// for "ST0006" or "ST0007", else only while the guard still matches.
bool should_attach_retry_revision(const StrategyContractState& state,
                                  const StrategyMutationGuard& guard,
                                  const ozmira_shared::error::ApiError& error);
// Success when a configured adapter instance is of the kind vkm (its adapter type in any ASCII
// case); "ST0005" otherwise.
ozmira_shared::Result<void> strategy_contract_not_found_error(
    const domain::config_dm::RuntimeConfig& config);

// Finishes a delete under `guard`; on success the delete keys go to the monitoring of the
// session `identity` (whose rules linked to them are cleaned up) and the snapshot is given.
ozmira_shared::Result<StrategyContractSnapshot> finish_strategy_contract_delete(
    const platform::shell::AppHandle& app, StrategyContractState& state,
    StrategyMutationGuard& guard, const std::vector<std::string>& delete_keys,
    const domain::auth_dm::SessionIdentity& identity);

// ---- events on "frontend:strategy-contracts" ----

// Hands the committed list (and rename) to the signed-in session's monitoring, then emits
// "strategy-contracts-committed".
void emit_strategy_contracts_for_session(const platform::shell::AppHandle& app,
                                         const StrategyContractList& list,
                                         const std::optional<StrategyContractRename>& rename);
// Tells the signed-in session's monitoring that the list is no longer known, then emits
// "strategy-contracts-invalidated" (a change's outcome is unknown).
void emit_strategy_contracts(const platform::shell::AppHandle& app,
                             const StrategyContractList& list);

// The one publication of a committed list: the session's monitoring and every window
// ("strategy-contracts-committed", the rename as given), then the active workspace's linked window
// groups (the rename only while a listed contract has its new key): each changed group's windows
// told, the workspace written once. Never fails; a failed emit is the event bus's to report.
boost::asio::awaitable<void> strategy_contract_refresh(platform::shell::AppHandle app,
                                                       StrategyContractList snapshot,
                                                       std::optional<StrategyContractRename> rename,
                                                       std::optional<std::string> workspace_id);

// The loaded runtime configuration, loaded now when none is yet (its failure: "IN0001" with
// "detail").
ozmira_shared::Result<domain::config_dm::RuntimeConfig> strategy_contract_runtime_config(
    const platform::shell::AppHandle& app);
// The active workspace as a strategy request reads it at its start; none without subscribers.
std::optional<std::string> read_active_workspace_id(const platform::shell::AppHandle& app);

// The list with the cache's revision; `force` always fetches. Errors: the runtime
// configuration's ("IN0001" with "detail"), no connected VKM instance
// ("IN0001.runtimeAdapterUnavailable" naming "strategy-contracts"), no VKM instance configured
// ("ST0005"), a forced call while another refresh runs ("ST0009"), or the list request's
// ("ST0001").
boost::asio::awaitable<ozmira_shared::Result<StrategyContractList>> strategy_contract_list(
    platform::shell::AppHandle app, bool force);

// The refresh when a broker connection comes up: the forced list, its errors.
boost::asio::awaitable<ozmira_shared::Result<void>> refresh_adapter_strategy_contracts(
    platform::shell::AppHandle app);

}  // namespace ozmira_halvo::services::strategy_services
