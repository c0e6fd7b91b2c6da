#include "services/settings_services/settings_service.hpp"

#include "infra/persistence/settings_store.hpp"

namespace ozmira_halvo::services::settings_services {
using ozmira_shared::Err;
using ozmira_shared::Ok;

ozmira_shared::Result<void> load_settings_file(const infra::persistence::AppPaths& paths,
                                               state::settings_state::SettingsState& state) {
    auto path = paths.app_config_path("settings.json");
    if (!path) return Err(std::move(path).error());
    auto loaded = infra::persistence::load_settings_json(*path);
    if (!loaded) return Err(std::move(loaded).error());
    if (*loaded) state.apply(**loaded);
    return Ok;
}

ozmira_shared::Result<void> load_settings_file(const platform::shell::AppHandle& app) {
    auto paths = app.try_state<infra::persistence::AppPaths>();
    auto state = app.try_state<state::settings_state::SettingsState>();
    if (!paths || !state) return Ok;
    return load_settings_file(*paths, *state);
}

}  // namespace ozmira_halvo::services::settings_services
