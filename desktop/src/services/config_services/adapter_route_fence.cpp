#include "services/config_services/adapter_route_fence.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "services/config_services/adapter_management_service.hpp"
#include "services/config_services/adapter_management_snapshot.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::services::config_services {

using domain::config_dm::adapter_management_error;
using ozmira_shared::Err;

bool adapter_session_current(const platform::shell::AppHandle& app, std::string_view session_key) {
    return app.state<infra::adapters::AdapterWorkflowSteps>()->session_matches_user(app,
                                                                                    session_key);
}

ozmira_shared::Result<std::string> require_authenticated_session(
    const platform::shell::AppHandle& app, std::string_view session_key) {
    std::optional<ozmira_shared::Result<std::string>> user;
    app.state<state::broker_state::MetadataRouteFenceState>()->with_route_fence([&] {
        if (!adapter_session_current(app, session_key)) return;
        user =
            state::auth_state::current_session_user(*app.state<state::auth_state::SessionState>());
    });
    if (!user) return Err(adapter_management_error("unauthenticated"));
    return std::move(*user);
}

ozmira_shared::Result<std::vector<AdapterRevisionBegun>> advance_route_for_management(
    const platform::shell::AppHandle& app, std::string_view session_key,
    const dtos::broker_connection_dtos::AdapterManagementMutation& mutation) {
    const auto ids = mutation_connection_ids(mutation);
    auto revisions = app.state<state::broker_connection_state::AdapterConnectionState>();
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    auto strategy = app.state<state::broker_state::StrategyContractState>();
    // The routes advance first and stay advanced when a step then fails: work begun for them
    // before the mutation is stale either way. So do the adapter revisions begun before a failing
    // one: the connections they were begun for are being taken out of service.
    return app.state<state::broker_state::MetadataRouteFenceState>()->advance_route(
        ids, [&]() -> ozmira_shared::Result<std::vector<AdapterRevisionBegun>> {
            if (!adapter_session_current(app, session_key))
                return Err(adapter_management_error("unauthenticated"));
            std::vector<AdapterRevisionBegun> begun;
            begun.reserve(ids.size());
            for (const auto& id : ids) {
                auto token = revisions->begin_adapter_revision(id);
                if (!token) return Err(std::move(token).error());
                begun.push_back({id, *token});
            }
            for (const auto& id : ids) {
                state::broker_state::strategy_contract_state_forget_adapter(*strategy, id);
                runtime->set_key_flag(id, true);
            }
            return begun;
        });
}

ozmira_shared::Result<std::uint64_t> advance_route_for_startup(
    const platform::shell::AppHandle& app, const std::string& connection_id,
    std::string_view session_key, bool connect, std::optional<std::uint64_t> captured) {
    auto revisions = app.state<state::broker_connection_state::AdapterConnectionState>();
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    auto strategy = app.state<state::broker_state::StrategyContractState>();
    std::optional<ozmira_shared::Result<std::uint64_t>> outcome;
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route(connection_id, [&] {
        if (!adapter_session_current(app, session_key)) {
            outcome = Err(adapter_management_error("unauthenticated"));
            return;
        }
        if (connect && revisions->current_adapter_revision(connection_id) != captured) {
            outcome = Err(adapter_management_error("staleEdit"));
            return;
        }
        outcome = revisions->begin_adapter_revision(connection_id);
        if (!*outcome) return;
        runtime->set_key_flag(connection_id, true);
        state::broker_state::strategy_contract_state_forget_adapter(*strategy, connection_id);
    });
    return std::move(*outcome);
}

ozmira_shared::Result<std::uint64_t> advance_route_for_lifecycle(
    const platform::shell::AppHandle& app, const std::string& connection_id,
    std::string_view session_key, bool load) {
    auto revisions = app.state<state::broker_connection_state::AdapterConnectionState>();
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    auto strategy = app.state<state::broker_state::StrategyContractState>();
    std::optional<ozmira_shared::Result<std::uint64_t>> outcome;
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route(connection_id, [&] {
        if (!adapter_session_current(app, session_key)) {
            outcome = Err(adapter_management_error("unauthenticated"));
            return;
        }
        if (load &&
            runtime->value_for_key(connection_id) ==
                dtos::broker_connection_dtos::AdapterRuntimePhase::loaded &&
            !runtime->contains_key(connection_id)) {
            if (auto current = revisions->current_adapter_revision(connection_id)) {
                outcome = *current;
                return;
            }
        }
        outcome = revisions->begin_adapter_revision(connection_id);
        if (!*outcome) return;
        runtime->set_key_flag(connection_id, true);
        state::broker_state::strategy_contract_state_forget_adapter(*strategy, connection_id);
    });
    return std::move(*outcome);
}

namespace {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::config_dm::AdapterManagementFile;
using dtos::broker_connection_dtos::AdapterRuntimePhase;
using state::config_state::AdapterManagementCommand;
using state::config_state::AdapterManagementReply;
using state::config_state::RuntimeConfigState;

// Another user's worker runtimes still running (or on their way) keep that user's data current. A
// failed phase counts only while its connection's worker or runtime still exists: a tear-down
// that failed and left nothing behind must not hold every other user off until a restart.
bool has_active_user_runtime(const AdapterManagementContext& context,
                             const state::config_state::RuntimePhases& phases) {
    return std::any_of(phases.begin(), phases.end(), [&](const auto& entry) {
        switch (entry.second) {
            case AdapterRuntimePhase::loading:
            case AdapterRuntimePhase::loaded:
            case AdapterRuntimePhase::unloading:
                return true;
            case AdapterRuntimePhase::failed:
                return context.steps.connection_runtime_exists &&
                       context.steps.connection_runtime_exists(context.app, entry.first);
            case AdapterRuntimePhase::unloaded:
                return false;
        }
        return false;
    });
}

// Every instance id of the configuration in use and of `record`: applying all of them makes the
// configuration's instances the record's. The ids only the configuration has come first (they are
// removed), then the record's in the record's order, so that instances the configuration does not
// hold yet are appended in the user's order: the order in which the sign-out retires them and
// reports the first failure.
std::vector<std::string> every_applied_instance_id(const RuntimeConfigState& runtime,
                                                   const AdapterManagementFile& record) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto& instance : record.instances) seen.insert(instance.connection_id);
    if (auto config = runtime.snapshot()) {
        for (const auto& instance : config->adapter_instances)
            if (seen.insert(instance.connection_id).second) ids.push_back(instance.connection_id);
    }
    std::set<std::string> added;
    for (const auto& instance : record.instances)
        if (added.insert(instance.connection_id).second) ids.push_back(instance.connection_id);
    return ids;
}

// Makes `record` the current user's data in place of another user's, behind a new route epoch so
// that late work of the previous user's routes is dropped.
}  // namespace

ozmira_shared::Result<void> advance_all_routes_for_management(
    const AdapterManagementContext& context, const AdapterManagementCommand& command,
    const AdapterManagementFile& record) {
    const auto& app = context.app;
    const auto runtime = app.state<RuntimeConfigState>();
    if (runtime->applied_user_is(command.user_name)) return ozmira_shared::Ok;
    auto application = runtime->begin_record_application();
    if (application.applied_user() && *application.applied_user() != command.user_name &&
        has_active_user_runtime(context, runtime->clone_map())) {
        return Err(adapter_management_error("busy"));
    }
    bool current = false;
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_all_routes(
        [] { return true; },
        [&] {
            current = context.steps.session_matches_user(context.app, command.session_key);
            if (!current) return;
            application.clear_runtime_bookkeeping();
            runtime->apply_update(record, every_applied_instance_id(*runtime, record));
            application.store_user(command.user_name);
        });
    if (!current) return Err(adapter_management_error("unauthenticated"));
    return ozmira_shared::Ok;
}

namespace {

// The saved instances of `changed_ids` put into the configuration in use, with their connection
// records made from the saved profiles (none for an instance without one, or one no longer
// saved), so that the running program serves them as saved. The caller holds the fence's lock;
// the save retired these connections before it ran.
void install_saved_instances(const AdapterManagementContext& context,
                             const AdapterManagementCommand& command,
                             const AdapterManagementFile& record,
                             const std::vector<std::string>& changed_ids) {
    const auto& app = context.app;
    app.state<RuntimeConfigState>()->apply_update(record, changed_ids);
    const auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
    const auto profiled = rebuild_runtime_entries(record, command.user_name, {});
    for (const auto& id : changed_ids) {
        (void)records->remove(id);
        const auto made = std::find_if(profiled.begin(), profiled.end(),
                                       [&](const auto& r) { return r.connection_id == id; });
        if (made != profiled.end()) records->upsert(*made);
    }
}

// Under the route fence: the session checked again, `record` stored as the applied data and the
// snapshot built from it. A snapshot request (`advance`) also starts a new route epoch when the
// applied record is not the file's (none, or another revision: the file changed under the
// program) and no runtime is on: work fenced on the old data must not apply. `changed_ids`: the
// instances a saved change made, changed or removed, which the running program takes as saved.
AdapterManagementReply fenced_snapshot(const AdapterManagementContext& context,
                                       const AdapterManagementCommand& command,
                                       const AdapterManagementFile& record,
                                       const std::vector<BrokerConnectionRecord>& stored,
                                       bool advance,
                                       const std::vector<std::string>& changed_ids = {}) {
    const auto& app = context.app;
    const auto runtime = app.state<RuntimeConfigState>();
    // Read before the fence's lock: the worker and runtime owners take that lock themselves.
    const bool runtime_on = advance && has_active_user_runtime(context, runtime->clone_map());
    bool current = false;
    std::optional<AdapterManagementFile> applied;
    std::optional<AdapterManagementReply> reply;
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_all_routes(
        [&] {
            current = context.steps.session_matches_user(context.app, command.session_key);
            if (!current) return false;
            applied = runtime->clone_record();
            const bool changed = !applied || applied->revision != record.revision;
            return advance && changed && !runtime_on;
        },
        [&] {
            if (!current) {
                reply = Err(adapter_management_error("unauthenticated"));
                return;
            }
            if (changed_ids.empty()) {
                runtime->merge_instances(record);
            } else {
                install_saved_instances(context, command, record, changed_ids);
                applied = record;
            }
            reply = adapter_management_snapshot(app, record, command.user_name, stored, applied);
        });
    return std::move(*reply);
}

}  // namespace

AdapterManagementReply advance_all_routes_for_coordinator(
    const AdapterManagementContext& context, const AdapterManagementCommand& command,
    const AdapterManagementFile& record, const std::vector<BrokerConnectionRecord>& stored) {
    return fenced_snapshot(context, command, record, stored, true);
}

AdapterManagementReply with_route_for_coordinator(
    const AdapterManagementContext& context, const AdapterManagementCommand& command,
    const AdapterManagementFile& record, const std::vector<BrokerConnectionRecord>& stored) {
    return fenced_snapshot(context, command, record, stored, false);
}

AdapterManagementReply apply_saved_change_for_coordinator(
    const AdapterManagementContext& context, const AdapterManagementCommand& command,
    const AdapterManagementFile& record, const std::vector<BrokerConnectionRecord>& stored,
    const std::vector<std::string>& changed_ids) {
    return fenced_snapshot(context, command, record, stored, false, changed_ids);
}

}  // namespace ozmira_halvo::services::config_services
