#include "services/strategy_services/strategy_contract_service.hpp"

#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/adapter_services/runtime_config_loader.hpp"
#include "services/broker_services/adapter_query_service.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/strategy_state/strategy_contract_state.hpp"

namespace ozmira_halvo::services::strategy_services {

namespace asio = boost::asio;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using state::strategy_state::StrategyContractState;

namespace {

// At least one configured instance reads as the kind vkm; "ST0005" otherwise.
Result<void> require_configured_vkm_adapter(const domain::config_dm::RuntimeConfig& config) {
    for (const auto& instance : config.adapter_instances) {
        if (domain::broker_connection_dm::names_tessaro_kind(
                instance.adapter_type, domain::broker_connection_dm::TessaroKind::vkm))
            return Ok;
    }
    return Err(ozmira_shared::error::api_error_from_code("ST0005"));
}

asio::awaitable<void> publish(platform::shell::AppHandle app,
                              std::shared_ptr<StrategyContractSubscribers> subscribers,
                              std::optional<std::string> workspace_id,
                              StrategyContractList snapshot) {
    if (subscribers && subscribers->monitor) subscribers->monitor(snapshot);
    (void)outbound_events::emit_frontend_event(
        app, dtos::events_dtos::FrontendTopic::strategy_contracts,
        dtos::events_dtos::StrategyContractsCommittedEvent{snapshot, std::nullopt});

    const auto keys = state::strategy_state::strategy_contract_lines(snapshot.contracts);
    if (!workspace_id || !subscribers || !subscribers->reconcile_linked_windows) co_return;
    // A refresh renames nothing.
    const std::optional<dtos::events_dtos::StrategyContractRename> no_rename;
    const auto changed = co_await subscribers->reconcile_linked_windows(
        *workspace_id, snapshot.revision, keys, no_rename);
    for (const auto& update : changed) {
        if (update.window_label.empty()) continue;
        (void)outbound_events::emit_frontend_event_to(
            app, update.window_label, dtos::events_dtos::FrontendTopic::linked_window_state,
            dtos::events_dtos::LinkedWindowStateUpdatedEvent{
                dtos::window_dtos::linked_window_state_snapshot(update.state)});
    }
    if (!changed.empty() && subscribers->bump_persist_generation)
        subscribers->bump_persist_generation(*workspace_id);
}

// The list loop: the ready cache when not forced, else the one refresh in flight (waited for, or
// taken), fetched and committed; a commit refused because the list changed meanwhile drops the
// fetched list and starts over. The refresh guard lives in one pass of the loop, so leaving it
// any way (an error, a commit, the task dropped while the worker answers) frees the slot.
asio::awaitable<Result<StrategyContractList>> cached_or_fetched_list(
    platform::shell::AppHandle app, StrategyContractState& strategy, bool force) {
    const auto answer_from_cache = [&]() -> std::optional<StrategyContractList> {
        if (force) return std::nullopt;
        auto ready = strategy.ready_snapshot();
        if (!ready || strategy.mutation_active()) return std::nullopt;
        return ready;
    };
    for (;;) {
        if (auto cached = answer_from_cache()) co_return std::move(*cached);
        if (co_await strategy.wait_for_active_mutation()) continue;
        auto guard = strategy.begin_refresh();
        if (!guard) {
            if (force) co_return Err(ozmira_shared::error::api_error_from_code("ST0009"));
            co_await strategy.wait_for_refresh();
            continue;
        }
        // The refresh that held the slot may have committed just before this one took it.
        if (auto cached = answer_from_cache()) co_return std::move(*cached);
        if (strategy.mutation_active()) {
            co_await strategy.wait_for_active_mutation();
            continue;
        }
        const auto expected = strategy.current_revision();
        auto list = co_await broker_services::request_adapter_strategy_contracts(app);
        if (!list) co_return Err(std::move(list).error());
        if (auto committed = strategy.commit_refresh(expected, std::move(*list)))
            co_return std::move(*committed);
        // Refused: the list changed meanwhile (a change, a reset); this one is stale.
        co_await strategy.wait_for_active_mutation();
    }
}

}  // namespace

asio::awaitable<Result<StrategyContractList>> strategy_contract_list(platform::shell::AppHandle app,
                                                                     bool force) {
    auto config = app.state<state::config_state::RuntimeConfigState>()->snapshot();
    if (!config) {
        auto loaded = adapter_services::load_runtime_config_or_error(app);
        if (!loaded) co_return Err(std::move(loaded).error());
        config = std::move(*loaded);
    }
    const auto subscribers = app.try_state<StrategyContractSubscribers>();
    const auto workspace_id = subscribers && subscribers->active_workspace
                                  ? subscribers->active_workspace()
                                  : std::optional<std::string>{};
    auto strategy = app.state<StrategyContractState>();
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    if (auto serving = metadata_services::with_route_fence_default_adapter(*fence, app, *strategy);
        !serving)
        co_return Err(std::move(serving).error());
    if (auto configured = require_configured_vkm_adapter(*config); !configured)
        co_return Err(std::move(configured).error());

    auto list = co_await cached_or_fetched_list(app, *strategy, force);
    if (!list) co_return Err(std::move(list).error());
    // A cached answer is published too: a window that missed the commit catches up.
    co_await publish(app, subscribers, workspace_id, *list);
    co_return std::move(*list);
}

asio::awaitable<Result<void>> refresh_adapter_strategy_contracts(platform::shell::AppHandle app) {
    auto list = co_await strategy_contract_list(std::move(app), true);
    if (!list) co_return Err(std::move(list).error());
    co_return Ok;
}

}  // namespace ozmira_halvo::services::strategy_services
