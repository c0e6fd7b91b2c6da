#include "api/general_api/settings_api.hpp"

#include "platform/shell/app_handle.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"

namespace ozmira_halvo::api::general_api {

dtos::general_dtos::RevisionedAppSettings get_app_settings(const platform::shell::AppHandle& app) {
    return app.state<services::settings_services::SettingsCommitCoordinator>()
        ->revisioned_settings();
}

}  // namespace ozmira_halvo::api::general_api
