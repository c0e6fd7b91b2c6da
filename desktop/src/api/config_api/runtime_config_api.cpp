#include "api/config_api/runtime_config_api.hpp"

#include "services/adapter_services/runtime_config_loader.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::api::config_api {

ozmira_shared::Result<domain::config_dm::RuntimeConfig> get_runtime_config(
    const platform::shell::AppHandle& app) {
    const auto state = app.state<state::config_state::RuntimeConfigState>();
    if (auto kept = state->snapshot()) return std::move(*kept);
    auto loaded = services::adapter_services::load_runtime_config_or_error(app);
    if (!loaded) return ozmira_shared::Err(std::move(loaded).error());
    if (auto kept = state->snapshot()) return std::move(*kept);
    return std::move(*loaded);
}

}  // namespace ozmira_halvo::api::config_api
