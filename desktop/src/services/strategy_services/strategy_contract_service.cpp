#include "services/strategy_services/strategy_contract_service.hpp"

#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/adapter_services/runtime_config_loader.hpp"
#include "services/broker_services/adapter_query_service.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/auth_state/session_monitoring.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::services::strategy_services {

namespace asio = boost::asio;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::utils::white_space::trim_white_space;
using state::broker_state::ascii_case_insensitive_equal;

// ---- source keys and comparisons ----

std::string strategy_contract_source_key(const StrategyContract& contract) {
    return ozmira_shared::nats::nats_payload::strategy_contract_key(
        trim_white_space(contract.contract_name), trim_white_space(contract.contract_date));
}

std::vector<std::string> strategy_contract_lines(const std::vector<StrategyContract>& contracts) {
    std::vector<std::string> lines;
    lines.reserve(contracts.size());
    for (const auto& contract : contracts) lines.push_back(strategy_contract_source_key(contract));
    return lines;
}

const StrategyContract* find_strategy_contract_by_source_key(
    const std::vector<StrategyContract>& contracts, std::string_view target) {
    const auto wanted = trim_white_space(target);
    for (const auto& contract : contracts)
        if (ascii_case_insensitive_equal(strategy_contract_source_key(contract), wanted))
            return &contract;
    return nullptr;
}

std::optional<StrategyContractRename> strategy_contract_rename_between(
    std::string_view original_contract_name, std::string_view original_contract_date,
    const StrategyContract& modified) {
    auto old_key = ozmira_shared::nats::nats_payload::strategy_contract_key(
        trim_white_space(original_contract_name), trim_white_space(original_contract_date));
    auto new_key = strategy_contract_source_key(modified);
    if (old_key == new_key) return std::nullopt;
    return StrategyContractRename{std::move(old_key), std::move(new_key)};
}

std::optional<StrategyContractRename> filter_committed_rename(
    const std::vector<StrategyContract>& contracts, std::optional<StrategyContractRename> rename) {
    if (!rename) return std::nullopt;
    for (const auto& contract : contracts)
        if (ascii_case_insensitive_equal(strategy_contract_source_key(contract), rename->new_key))
            return rename;
    return std::nullopt;
}

// The records' own comparisons are field by field, the floating-point fields as numbers (a NaN
// is never equal), the strings byte for byte and the integers exactly: what these two ask.
bool strategy_legs_equal(const std::vector<StrategyLegContract>& a,
                         const std::vector<StrategyLegContract>& b) {
    return a == b;
}

bool strategy_contract_equals(const StrategyContract& a, const StrategyContract& b) {
    return a == b;
}

bool strategy_contract_unchanged_between(const std::vector<StrategyContract>& before,
                                         const std::vector<StrategyContract>& after,
                                         std::string_view contract_name,
                                         std::string_view contract_date) {
    const auto key = ozmira_shared::nats::nats_payload::strategy_contract_key(
        trim_white_space(contract_name), trim_white_space(contract_date));
    const auto* old_contract = find_strategy_contract_by_source_key(before, key);
    const auto* new_contract = find_strategy_contract_by_source_key(after, key);
    return old_contract && new_contract && strategy_contract_equals(*old_contract, *new_contract);
}

bool strategy_contracts_unchanged_between(const std::vector<StrategyContract>& before,
                                          const std::vector<StrategyContract>& after,
                                          const std::vector<std::string>& source_keys) {
    for (const auto& key : source_keys) {
        const auto* old_contract = find_strategy_contract_by_source_key(before, key);
        const auto* new_contract = find_strategy_contract_by_source_key(after, key);
        if (!old_contract || !new_contract ||
            !strategy_contract_equals(*old_contract, *new_contract))
            return false;
    }
    return true;
}

bool should_attach_retry_revision(const StrategyContractState& state,
                                  const StrategyMutationGuard& guard,
                                  const ozmira_shared::error::ApiError& error) {
    if (error.error_code == "ST0006" || error.error_code == "ST0007") return false;
    return static_cast<bool>(state::broker_state::check_strategy_mutation_guard(state, guard));
}

Result<void> strategy_contract_not_found_error(const domain::config_dm::RuntimeConfig& config) {
    // names_tessaro_kind folds ASCII case and refuses anything that is not a kind's name.
    for (const auto& instance : config.adapter_instances) {
        if (domain::broker_connection_dm::names_tessaro_kind(
                instance.adapter_type, domain::broker_connection_dm::TessaroKind::vkm))
            return Ok;
    }
    return Err(ozmira_shared::error::api_error_from_code("ST0005"));
}

Result<StrategyContractSnapshot> finish_strategy_contract_delete(
    const platform::shell::AppHandle& app, StrategyContractState& state,
    StrategyMutationGuard& guard, const std::vector<std::string>& delete_keys,
    const domain::auth_dm::SessionIdentity& identity) {
    auto snapshot = state.strategy_contract_delete_guarded(guard, delete_keys);
    if (!snapshot) return snapshot;
    state::auth_state::mark_monitor_rules_for_deleted_strategies(
        app, identity, snapshot->list.st_group.value_or(std::string()), delete_keys);
    return snapshot;
}

// ---- events ----

void emit_strategy_contracts_for_session(const platform::shell::AppHandle& app,
                                         const StrategyContractList& list,
                                         const std::optional<StrategyContractRename>& rename) {
    state::auth_state::refresh_monitor_strategy_bindings(app, list, rename);
    (void)outbound_events::emit_frontend_event(
        app, dtos::events_dtos::FrontendTopic::strategy_contracts,
        dtos::events_dtos::StrategyContractsCommittedEvent{list, rename});
}

void emit_strategy_contracts(const platform::shell::AppHandle& app,
                             const StrategyContractList& list) {
    // Neither a list nor a rename: the monitoring no longer knows the list.
    state::auth_state::refresh_monitor_strategy_bindings(app, std::nullopt, std::nullopt);
    (void)outbound_events::emit_frontend_event(
        app, dtos::events_dtos::FrontendTopic::strategy_contracts,
        dtos::events_dtos::StrategyContractsInvalidatedEvent{list});
}

asio::awaitable<void> strategy_contract_refresh(platform::shell::AppHandle app,
                                                StrategyContractList snapshot,
                                                std::optional<StrategyContractRename> rename,
                                                std::optional<std::string> workspace_id) {
    // The monitoring first, then every window, then the linked windows: the rename as given to
    // the first two, the rename still backed by a listed contract to the groups.
    emit_strategy_contracts_for_session(app, snapshot, rename);
    const auto subscribers = app.try_state<StrategyContractSubscribers>();
    if (!workspace_id || !subscribers || !subscribers->reconcile_linked_windows) co_return;
    const auto keys = strategy_contract_lines(snapshot.contracts);
    const auto kept = filter_committed_rename(snapshot.contracts, std::move(rename));
    const auto changed = co_await subscribers->reconcile_linked_windows(
        *workspace_id, snapshot.revision, keys, kept);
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

namespace {

// The reading order of the cache. A cached answer when not forced; else wait out a running
// change, then take the refresh slot (or, when another refresh holds it, wait for it and start
// over; forced: "ST0009"). Holding the slot: the cache once more when not forced, a running change
// waited out again (then start over), the revision read, the list fetched and committed against
// that revision. A refused commit means the list moved meanwhile: wait out a change and start
// over. The refresh guard lives in one pass of the loop, so every way out (an error, a commit,
// the task dropped while the worker answers) frees the slot.
asio::awaitable<Result<StrategyContractList>> cached_or_fetched_list(
    platform::shell::AppHandle app, StrategyContractState& strategy, bool force) {
    const auto answer_from_cache = [&]() -> std::optional<StrategyContractList> {
        if (force) return std::nullopt;
        auto cached = strategy.strategy_contract_state_cached_list();
        if (!cached) return std::nullopt;
        return std::move(cached->list);
    };
    for (;;) {
        if (auto cached = answer_from_cache()) co_return std::move(*cached);
        if (co_await strategy.wait_strategy_mutation()) continue;
        auto guard = strategy.strategy_contract_begin_refresh();
        if (!guard) {
            if (force) co_return Err(ozmira_shared::error::api_error_from_code("ST0009"));
            co_await strategy.wait_strategy_contract_refresh();
            continue;
        }
        // The refresh that held the slot may have committed just before this one took it.
        if (auto cached = answer_from_cache()) co_return std::move(*cached);
        if (co_await strategy.wait_strategy_mutation()) continue;
        const auto revision = strategy.strategy_contract_state_revision();
        auto list = co_await broker_services::request_adapter_strategy_contracts(app);
        if (!list) co_return Err(std::move(list).error());
        if (auto committed = strategy.strategy_contract_commit_refresh(revision, std::move(*list)))
            co_return std::move(committed->list);
        co_await strategy.wait_strategy_mutation();
    }
}

}  // namespace

Result<domain::config_dm::RuntimeConfig> strategy_contract_runtime_config(
    const platform::shell::AppHandle& app) {
    if (auto config = app.state<state::config_state::RuntimeConfigState>()->snapshot())
        return std::move(*config);
    return adapter_services::load_runtime_config_or_error(app);
}

std::optional<std::string> read_active_workspace_id(const platform::shell::AppHandle& app) {
    const auto subscribers = app.try_state<StrategyContractSubscribers>();
    if (!subscribers || !subscribers->active_workspace) return std::nullopt;
    return subscribers->active_workspace();
}

asio::awaitable<Result<StrategyContractList>> strategy_contract_list(platform::shell::AppHandle app,
                                                                     bool force) {
    auto config = strategy_contract_runtime_config(app);
    if (!config) co_return Err(std::move(config).error());
    const auto workspace_id = read_active_workspace_id(app);
    auto strategy = app.state<StrategyContractState>();
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    if (auto serving = metadata_services::with_route_fence_default_adapter(*fence, app, *strategy);
        !serving)
        co_return Err(std::move(serving).error());
    // After the serving connection: with no VKM connection at all, that is what the caller is told.
    if (auto configured = strategy_contract_not_found_error(*config); !configured)
        co_return Err(std::move(configured).error());

    auto list = co_await cached_or_fetched_list(app, *strategy, force);
    if (!list) co_return Err(std::move(list).error());
    // A cached answer is published too: a window that missed the commit catches up. A list read
    // renames nothing.
    co_await strategy_contract_refresh(app, *list, std::nullopt, workspace_id);
    co_return std::move(*list);
}

asio::awaitable<Result<void>> refresh_adapter_strategy_contracts(platform::shell::AppHandle app) {
    auto list = co_await strategy_contract_list(std::move(app), true);
    if (!list) co_return Err(std::move(list).error());
    co_return Ok;
}

}  // namespace ozmira_halvo::services::strategy_services
