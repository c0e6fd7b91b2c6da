#include "services/config_services/adapter_management_client.hpp"

#include <chrono>

#include "domain/config_dm/adapter_instance_rules.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/app_event_bus.hpp"

namespace ozmira_halvo::services::config_services {

std::vector<std::string> mutation_connection_ids(
    const dtos::broker_connection_dtos::AdapterManagementMutation& mutation) {
    return dtos::broker_connection_dtos::adapter_management_mutation_keys(mutation);
}

}  // namespace ozmira_halvo::services::config_services

namespace ozmira_halvo::services::config_services::detail {

namespace {
constexpr std::string_view kLifecycleLog =
    "ozmira_halvo::services::config_services::adapter_lifecycle_service";
}

void log_owned_reply_elapsed(const OwnedOperation& operation) {
    const auto timeout_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(operation.timeout).count();
    lib::logging::log_fields(
        lib::logging::Level::Warn, kLifecycleLog,
        "Owned reply deadline elapsed; operation remains owned, refresh required",
        {{"operation", std::string(operation.operation)},
         {"connection_ids", lib::logging::debug_list(operation.connection_ids)},
         {"stage", "reply"},
         {"timeout_ms", std::to_string(timeout_ms)}});
}

void announce_lost_owned_reply(const platform::shell::AppHandle& app,
                               const OwnedOperation& operation) {
    if (operation.operation != "save" && operation.operation != "connection") return;
    outbound_events::emit_app_event(
        app, dtos::broker_connection_dtos::adapter_management_changed_event, "null");
}

ozmira_shared::error::ApiError owned_outcome_unknown() {
    return domain::config_dm::adapter_management_error("outcomeUnknown");
}

}  // namespace ozmira_halvo::services::config_services::detail
