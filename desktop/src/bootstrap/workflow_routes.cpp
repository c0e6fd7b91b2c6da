#include "bootstrap/workflow_routes.hpp"

#include "services/adapter_services/runtime_config_loader.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/login_progress.hpp"
#include "services/broker_services/broker_worker_disconnect_service.hpp"

namespace ozmira_halvo::bootstrap {

infra::adapters::AdapterWorkflowSteps adapter_workflow_steps() {
    infra::adapters::AdapterWorkflowSteps steps;
    steps.disconnect_worker_with_ack = &services::broker_services::disconnect_worker_with_ack;
    steps.load_runtime_config = &services::adapter_services::load_runtime_config_or_error;
    steps.session_matches_user = [](const platform::shell::AppHandle& app,
                                    std::string_view session_key) {
        return services::application_services::session_matches_user(app, session_key);
    };
    steps.emit_login_progress = &services::broker_connection_services::emit_adapter_login_progress;
    return steps;
}

void register_workflow_routes(const platform::shell::AppHandle& app) {
    app.manage(std::make_shared<infra::adapters::AdapterWorkflowSteps>(adapter_workflow_steps()));
}

}  // namespace ozmira_halvo::bootstrap
