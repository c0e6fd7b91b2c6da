/*
 * Gets the runtime configuration from managed state, looking up the registered steps only when no
 * snapshot is held, since the loader lives there.
 */
#include "adapters/adapter_workflow_steps.hpp"

#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::infra::adapters {

ozmira_shared::Result<domain::config_dm::RuntimeConfig> current_runtime_config(
    const platform::shell::AppHandle& app) {
    if (auto held = app.state<state::config_state::RuntimeConfigState>()->snapshot())
        return std::move(*held);
    return app.state<AdapterWorkflowSteps>()->load_runtime_config(app);
}

}  // namespace ozmira_halvo::infra::adapters
