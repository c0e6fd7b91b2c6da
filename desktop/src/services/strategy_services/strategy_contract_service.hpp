// The cached strategy contract list of the connection that serves strategy contracts: answered
// from the cache while it is ready and no change runs, else fetched from that connection's
// worker, committed only when nothing changed the list meanwhile (otherwise dropped and asked
// again), and in both cases published to the monitoring rules, to every window
// ("strategy-contracts-committed" on "frontend:strategy-contracts") and to the linked windows of
// the active workspace.
//
// One refresh at a time: a caller that finds one running waits for it and answers from what it
// committed, a forced caller fails at once ("ST0009"); refreshes and changes (create, update,
// delete) exclude each other (a refresh waits for an active change before it takes its slot and
// again before it sends). The slot is freed on every path, a caller's task dropped mid-fetch too.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::strategy_services {

using ozmira_shared::nats::nats_payload::StrategyContractList;

// A linked-window group whose state a committed list changed, and the window to tell.
struct LinkedWindowStrategyUpdate {
    std::string window_label;
    infra::persistence::dtos::LinkedWindowGroupState state;
};

// Who else takes a committed list. The monitoring and linked-window areas fill these in (managed
// state); a member left empty is skipped.
struct StrategyContractSubscribers {
    // Hands the list to the monitoring rules of the signed-in identity.
    std::function<void(const StrategyContractList& snapshot)> monitor;
    // The active workspace, read once at the start of a refresh.
    std::function<std::optional<std::string>()> active_workspace;
    // Applies the contract keys ("STRATEGY\<name>\<date>") of a revision, with the renaming of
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

// The renaming of one contract key, published with a committed list (none from a refresh).
using dtos::events_dtos::StrategyContractRename;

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
