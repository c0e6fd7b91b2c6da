// The settings commands' bodies: `get_app_settings` answers the settings as the windows receive
// them, with their revision; `update_app_settings` commits an edit and answers the settings after
// it with their revision; `change_theme` and `change_language` commit the one value and answer
// "success".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "dtos/general_dtos/settings_dtos.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::api::general_api {

dtos::general_dtos::RevisionedAppSettings get_app_settings(const platform::shell::AppHandle& app);

boost::asio::awaitable<ozmira_shared::Result<dtos::general_dtos::PersistedAppSettingsCommit>>
update_app_settings(platform::shell::AppHandle app,
                    dtos::general_dtos::AppSettingsUpdateRequest req);

boost::asio::awaitable<ozmira_shared::Result<std::string>> change_theme(
    platform::shell::AppHandle app, dtos::general_dtos::ThemeUpdateRequest req);

boost::asio::awaitable<ozmira_shared::Result<std::string>> change_language(
    platform::shell::AppHandle app, dtos::general_dtos::LanguageUpdateRequest req);

}  // namespace ozmira_halvo::api::general_api
