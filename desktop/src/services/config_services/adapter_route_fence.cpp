#include "services/config_services/adapter_route_fence.hpp"

#include <utility>

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/strategy_state/strategy_contract_state.hpp"

namespace ozmira_halvo::services::config_services {

using domain::config_dm::adapter_management_error;
using ozmira_shared::Err;

namespace {

// The connection's route moved: whatever the strategy contract cache holds for it is stale.
void drop_connection_strategy_cache(state::strategy_state::StrategyContractState& strategy,
                                    const std::string& connection_id) {
    if (strategy.adapter() == connection_id) strategy.clear();
}

}  // namespace

bool adapter_session_current(const platform::shell::AppHandle& app, std::string_view session_key) {
    return app.state<infra::adapters::AdapterWorkflowSteps>()->session_matches_user(app,
                                                                                    session_key);
}

ozmira_shared::Result<std::string> require_authenticated_session(
    const platform::shell::AppHandle& app, std::string_view session_key) {
    std::optional<ozmira_shared::Result<std::string>> user;
    app.state<state::broker_state::MetadataRouteFenceState>()->run_fenced([&] {
        if (!adapter_session_current(app, session_key)) return;
        user =
            state::auth_state::current_session_user(*app.state<state::auth_state::SessionState>());
    });
    if (!user) return Err(adapter_management_error("unauthenticated"));
    return std::move(*user);
}

ozmira_shared::Result<std::vector<std::string>> advance_route_for_management(
    const platform::shell::AppHandle& app, std::string_view session_key,
    const dtos::broker_connection_dtos::AdapterManagementMutation& mutation) {
    auto ids = mutation_connection_ids(mutation);
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    auto strategy = app.state<state::strategy_state::StrategyContractState>();
    const bool advanced =
        app.state<state::broker_state::MetadataRouteFenceState>()->advance_routes_if(
            ids, [&] { return adapter_session_current(app, session_key); },
            [&] {
                for (const auto& id : ids) {
                    drop_connection_strategy_cache(*strategy, id);
                    runtime->set_key_flag(id, true);
                }
            });
    if (!advanced) return Err(adapter_management_error("unauthenticated"));
    return ids;
}

ozmira_shared::Result<std::uint64_t> advance_route_for_startup(
    const platform::shell::AppHandle& app, const std::string& connection_id,
    std::string_view session_key, bool connect, std::optional<std::uint64_t> captured) {
    auto revisions = app.state<state::broker_connection_state::AdapterConnectionState>();
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    auto strategy = app.state<state::strategy_state::StrategyContractState>();
    std::optional<ozmira_shared::Result<std::uint64_t>> outcome;
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route_with(
        connection_id, [&] {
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
            drop_connection_strategy_cache(*strategy, connection_id);
        });
    return std::move(*outcome);
}

}  // namespace ozmira_halvo::services::config_services
