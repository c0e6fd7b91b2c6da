// The functions the lower areas reach the services through, registered as managed state: the
// workflow steps of the adapter drivers and the worker supervisor, each the service function that
// owns the step. Registered once, before anything that starts a worker.
#pragma once

#include "infra/adapters/adapter_workflow_steps.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::bootstrap {

infra::adapters::AdapterWorkflowSteps adapter_workflow_steps();

// Registers every table above (a table already registered is kept).
void register_workflow_routes(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::bootstrap
