#include "services/config_services/adapter_management_coordinator.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/broker_connections.hpp"
#include "lib/logging/structured_log.hpp"
#include "services/config_services/adapter_management_file.hpp"
#include "services/config_services/adapter_management_service.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "services/config_services/adapter_startup_service.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/config_state/packaged_resources_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_halvo::services::config_services {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::config_dm::adapter_management_error;
using ozmira_shared::Err;
using state::config_state::AdapterManagementCommand;
using state::config_state::AdapterManagementReply;
using state::config_state::AdapterSnapshotRequest;
using state::config_state::RuntimeConfigState;

namespace {

constexpr std::string_view kManagementCoordinatorLog =
    "ozmira_halvo::services::config_services::adapter_management_coordinator";

AdapterManagementReply management_refusal(std::string_view reason) {
    return Err(adapter_management_error(reason));
}

bool management_session_current(const AdapterManagementContext& context, const std::string& key) {
    return context.steps.session_matches_user(context.app, key);
}

// The user's stored connections. The program never writes that file, so refusing every request
// over a damaged one would lock the user out for good: it reads as none, and the file stays.
std::vector<BrokerConnectionRecord> stored_connection_records(const std::filesystem::path& path) {
    auto records = infra::persistence::load_broker_connection_records(path);
    if (records) return std::move(*records);
    lib::logging::log_fields(lib::logging::Level::Error, kManagementCoordinatorLog,
                             "Broker connections file unreadable; using no stored connections",
                             {{"path", path.string()}, {"error", records.error().error_msg}});
    return {};
}

}  // namespace

ozmira_shared::error::ApiError adapter_management_outcome_unknown() {
    return infra::runtime::request_queue_error_to_api_error(
        infra::runtime::RequestQueueError::ReplyDropped);
}

ozmira_shared::error::ApiError adapter_lifecycle_error(infra::runtime::RequestQueueError error) {
    return infra::runtime::request_queue_error_to_api_error(error);
}

ozmira_shared::error::ApiError packaged_config_reload_error(std::string_view reason) {
    lib::logging::log_fields(lib::logging::Level::Error, kManagementCoordinatorLog,
                             "Adapter packaged configuration reload failed",
                             {{"reason", std::string(reason)}});
    return adapter_management_error("storageFailure");
}

AdapterManagementReply run_adapter_management_command(const AdapterManagementContext& context,
                                                      AdapterManagementCommand command) {
    const auto& app = context.app;
    if (!management_session_current(context, command.session_key))
        return management_refusal("unauthenticated");
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) return Err(std::move(config).error());

    const auto paths = app.try_state<infra::persistence::AppPaths>();
    if (!paths) return management_refusal("storageFailure");
    auto user_file = paths->app_config_subpath(command.user_name, "adapter_instances.json");
    if (!user_file) return Err(std::move(user_file).error());
    auto connections_file = paths->app_config_subpath(command.user_name, "broker_connections.json");
    if (!connections_file) return Err(std::move(connections_file).error());
    auto installation_file = paths->app_config_path("adapter_instances.json");
    if (!installation_file) return Err(std::move(installation_file).error());
    const auto stored = stored_connection_records(*connections_file);

    auto existing = parse_saved_adapter_instances(*user_file, *config);
    if (!existing) return Err(std::move(existing).error());
    std::optional<domain::config_dm::RuntimeConfig> seed;
    if (!*existing) {
        // A first file takes the packaged instances, which the configuration in use no longer
        // holds: read "runtime.yaml" afresh.
        auto packaged = context.steps.reload_packaged_config(app);
        if (!packaged) return Err(packaged_config_reload_error(packaged.error()));
        seed = std::move(*packaged);
    }
    auto opened = open_or_create_adapter_management_file(
        {*user_file, *installation_file, command.user_name}, seed ? *seed : *config, stored);
    if (!opened) return Err(std::move(opened).error());
    if (auto installed = advance_all_routes_for_management(context, command, *opened); !installed) {
        return Err(std::move(installed).error());
    }

    if (std::holds_alternative<AdapterSnapshotRequest>(command.request)) {
        const auto settings = app.state<state::settings_state::SettingsState>()->snapshot();
        if (auto migrated =
                migrate_vkm_endpoints(*user_file, *config, settings.network, settings.app_env);
            !migrated) {
            return Err(std::move(migrated).error());
        }
        auto record = read_saved_adapter_instances(*user_file, *config);
        if (!record) return Err(std::move(record).error());
        return advance_all_routes_for_coordinator(context, command, *record, stored);
    }

    const auto& mutation =
        std::get<dtos::broker_connection_dtos::AdapterManagementMutation>(command.request);
    const auto runtime = app.state<RuntimeConfigState>();
    const auto applied = runtime->clone_record();
    const auto rebuilt =
        rebuild_runtime_entries(applied ? *applied : *opened, command.user_name, stored);
    if (!management_session_current(context, command.session_key))
        return management_refusal("unauthenticated");
    auto persisted = context.steps.persist_mutation(app, *user_file, *config, command.user_name,
                                                    rebuilt, mutation);
    if (!persisted) return Err(std::move(persisted).error());
    auto record = read_saved_adapter_instances(*user_file, *config);
    if (!record) return Err(std::move(record).error());
    // A start-up flag changes no instance the program runs; the other changes went through the
    // save, which retired the instances they name.
    if (std::holds_alternative<dtos::broker_connection_dtos::SetLoadOnLogin>(mutation) ||
        std::holds_alternative<dtos::broker_connection_dtos::SetLoadProductsOnLogin>(mutation))
        return with_route_for_coordinator(context, command, *record, stored);
    return apply_saved_change_for_coordinator(
        context, command, *record, stored,
        dtos::broker_connection_dtos::adapter_management_mutation_keys(mutation));
}

std::shared_ptr<state::config_state::AdapterManagementState> new_adapter_management_state(
    const platform::shell::AppHandle& app, AdapterManagementSteps steps) {
    auto queue = new_adapter_management_queue<AdapterManagementCommand, AdapterManagementReply>(
        app.runtime().executor(), AdapterManagementContext{app, std::move(steps)},
        &run_adapter_management_command);
    return std::make_shared<state::config_state::AdapterManagementState>(std::move(queue));
}

}  // namespace ozmira_halvo::services::config_services
