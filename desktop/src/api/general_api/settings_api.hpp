// The settings command's body: `get_app_settings` answers the settings as the windows receive
// them, with their revision.
#pragma once

#include "dtos/general_dtos/settings_dtos.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::api::general_api {

dtos::general_dtos::RevisionedAppSettings get_app_settings(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::api::general_api
