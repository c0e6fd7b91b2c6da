/*
 * Connects the strategy contract service to the linked windows through three callbacks: one names
 * the active workspace, one applies a contract list to that workspace's groups and reports the
 * windows touched, one marks the groups for saving. Each callback locks a weak reference to the
 * application when it is called, and gives an empty answer or does nothing once the application is
 * gone.
 */
#include "bootstrap/strategy_subscribers.hpp"

#include <utility>

#include "services/window_services/linked_strategy_follow_up.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "state/general_state/linked_window_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::bootstrap {

namespace asio = boost::asio;
using platform::shell::AppCore;
using platform::shell::AppHandle;
using services::strategy_services::LinkedWindowStrategyUpdate;
using services::strategy_services::StrategyContractSubscribers;

namespace {

// Takes its arguments by value because the body may run after the caller's references have ended.
// The locked core then keeps the application alive until the coroutine finishes, across the wait
// for the write lock.
asio::awaitable<std::vector<LinkedWindowStrategyUpdate>> reconcile_linked_windows(
    std::weak_ptr<AppCore> weak, std::string workspace_id, std::uint64_t revision,
    std::vector<std::string> keys,
    std::optional<dtos::events_dtos::StrategyContractRename> rename) {
    auto core = weak.lock();
    if (!core) co_return std::vector<LinkedWindowStrategyUpdate>{};
    const AppHandle app(core);
    std::vector<services::window_services::LinkedGroupStrategyUpdate> changed;
    {
        // The write guard lives only in this block: the groups are changed under it, and the list
        // of updates is built after it is released.
        auto workspaces =
            co_await app.state<state::general_state::LinkedWindowState>()->workspaces().write();
        changed = services::window_services::apply_strategy_contracts_to_linked_groups(
            *workspaces, workspace_id, revision, keys, rename);
    }
    // One update per window of each changed group: the service tells each window once.
    std::vector<LinkedWindowStrategyUpdate> updates;
    // A changed group with the windows A, B and C gives three updates, in that order, each with
    // its own copy of the group's state; the labels are moved out, so the group is spent
    // afterwards.
    for (auto& group : changed)
        for (auto& label : group.members) updates.push_back({std::move(label), group.state});
    co_return updates;
}

}  // namespace

std::shared_ptr<StrategyContractSubscribers> strategy_contract_subscribers(const AppHandle& app) {
    auto subscribers = std::make_shared<StrategyContractSubscribers>();
    std::weak_ptr<AppCore> weak = app.core();
    subscribers->active_workspace = [weak]() -> std::optional<std::string> {
        auto core = weak.lock();
        if (!core) return std::nullopt;
        return AppHandle(core).state<state::workspace_state::WorkspaceState>()->active().id;
    };
    // The coroutine takes copies of its arguments into its own frame.
    subscribers->reconcile_linked_windows =
        [weak](const std::string& workspace_id, std::uint64_t revision,
               const std::vector<std::string>& keys,
               const std::optional<dtos::events_dtos::StrategyContractRename>& rename) {
            return reconcile_linked_windows(weak, workspace_id, revision, keys, rename);
        };
    // Looks the manager up at call time, so it need not be registered yet when the subscribers are
    // built.
    subscribers->bump_persist_generation = [weak](const std::string& workspace_id) {
        auto core = weak.lock();
        if (!core) return;
        const AppHandle app(core);
        app.state<services::window_services::LinkedWindowStateManager>()->bump_persist_generation(
            app, workspace_id);
    };
    return subscribers;
}

}  // namespace ozmira_halvo::bootstrap
