// Loading the application settings at start-up: "settings.json" in the configuration folder, read
// through the file store (a damaged file falls back to its newest readable backup), applied to
// `SettingsState`. No file: the defaults stay and nothing is written.
#pragma once

#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_halvo::services::settings_services {

ozmira_shared::Result<void> load_settings_file(const infra::persistence::AppPaths& paths,
                                               state::settings_state::SettingsState& state);
ozmira_shared::Result<void> load_settings_file(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::settings_services
