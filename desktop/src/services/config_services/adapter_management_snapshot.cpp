#include "services/config_services/adapter_management_snapshot.hpp"

#include <algorithm>
#include <utility>

#include "domain/config_dm/adapter_instance_rules.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "services/config_services/adapter_startup_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/adapter_management_state.hpp"
#include "state/config_state/packaged_resources_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::services::config_services {

using domain::config_dm::AdapterInstanceConfig;
using ozmira_shared::Err;

std::vector<AdapterInstanceConfig> retain_unretired_instances(
    std::vector<AdapterInstanceConfig> instances,
    const state::config_state::RuntimeConfigState& runtime) {
    std::erase_if(instances, [&](const AdapterInstanceConfig& instance) {
        return runtime.contains_key(instance.connection_id);
    });
    return instances;
}

ozmira_shared::Result<dtos::broker_connection_dtos::AdapterManagementSnapshot>
adapter_management_snapshot(
    const platform::shell::AppHandle& app, const domain::config_dm::AdapterManagementFile& record,
    const std::string& user_key,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& stored,
    const std::optional<domain::config_dm::AdapterManagementFile>& applied) {
    const auto runtime = app.state<state::config_state::RuntimeConfigState>();
    const auto running = runtime->snapshot();
    if (!running) return Err(domain::config_dm::adapter_management_error("runtimeUnavailable"));
    auto connections = state::broker_connection_state::broker_connection_snapshot(
                           *app.state<state::broker_connection_state::BrokerConnectionState>())
                           .records;
    connections.insert(connections.end(), stored.begin(), stored.end());
    auto snapshot = build_adapter_management_snapshot_base(
        record, *running, user_key, connections, applied,
        *app.state<state::config_state::PackagedResourcesState>());
    snapshot.runtime_statuses = runtime->clone_map();
    // The connections whose catalogue the program holds, which the card shows Ready while they
    // are connected: one loaded at the sign-in or at a Connect reads so in every window.
    snapshot.cached_product_ids =
        broker_metadata_state_handle(app)->broker_metadata_catalogue_connections();
    snapshot.runtime_revision =
        app.state<state::config_state::AdapterManagementState>()->bump_management_revision();
    return snapshot;
}

ozmira_shared::Result<std::string> adapter_session_token(
    const state::auth_state::SessionState& session, std::string_view adapter_kind,
    std::string_view connection_id) {
    auto adapter = session.adapter_session_for(adapter_kind, connection_id);
    if (!adapter)
        return Err(ozmira_shared::error::api_error_from_code("AU0109").with_key(
            "AU0109.sessionUnavailable"));
    return std::move(adapter->token);
}

std::shared_ptr<state::broker_state::BrokerMetadataState> broker_metadata_state_handle(
    const platform::shell::AppHandle& app) {
    return app.state<state::broker_state::BrokerMetadataState>();
}

void emit_adapter_management_changed(const platform::shell::AppHandle& app,
                                     const std::string& user_name,
                                     const std::vector<AdapterLease>& leases) {
    std::vector<std::string> routes;
    routes.reserve(leases.size());
    for (const auto& lease : leases) routes.push_back(lease.connection_id);
    const auto session = app.state<state::auth_state::SessionState>();
    const auto revisions = app.state<state::broker_connection_state::AdapterConnectionState>();
    const auto runtime = app.state<state::config_state::RuntimeConfigState>();
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route(routes, [&] {
        // The signed-in user's key, when that user is `user_name`: it answers for the program
        // still accepting work as well.
        auto key = state::auth_state::session_unavailable_error(*session);
        if (!key || key->substr(0, key->find('\0')) != user_name) return;
        if (!adapter_session_current(app, *key)) return;
        for (const auto& lease : leases) {
            if (!lease.token ||
                !revisions->adapter_revision_is_current(lease.connection_id, *lease.token))
                continue;
            if (!runtime->contains_key(lease.connection_id)) continue;
            runtime->put_value(lease.connection_id,
                               dtos::broker_connection_dtos::AdapterRuntimePhase::failed);
        }
    });
    outbound_events::emit_app_event(
        app, dtos::broker_connection_dtos::adapter_management_changed_event, "null");
}

}  // namespace ozmira_halvo::services::config_services
