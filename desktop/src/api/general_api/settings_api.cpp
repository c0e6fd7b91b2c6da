/*
 * Passes the settings commands on to the settings services. The read takes the revisioned settings
 * straight from the `SettingsCommitCoordinator` in the app's state. Each write fills one part of a
 * fresh `AppSettingsChange` and awaits `apply_settings_change`.
 */
#include "api/general_api/settings_api.hpp"

#include "platform/shell/app_handle.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/settings_services/settings_service.hpp"

namespace ozmira_halvo::api::general_api {

namespace settings_services = services::settings_services;
using ozmira_shared::Err;
using ozmira_shared::Result;

dtos::general_dtos::RevisionedAppSettings get_app_settings(const platform::shell::AppHandle& app) {
    return app.state<settings_services::SettingsCommitCoordinator>()->revisioned_settings();
}

boost::asio::awaitable<Result<dtos::general_dtos::PersistedAppSettingsCommit>> update_app_settings(
    platform::shell::AppHandle app, dtos::general_dtos::AppSettingsUpdateRequest req) {
    state::settings_state::AppSettingsChange change;
    change.values = std::move(req);
    co_return co_await settings_services::apply_settings_change(std::move(change), std::move(app));
}

boost::asio::awaitable<Result<std::string>> change_theme(
    platform::shell::AppHandle app, dtos::general_dtos::ThemeUpdateRequest req) {
    state::settings_state::AppSettingsChange change;
    // Only `theme` is filled in; the change's other parts stay as constructed, so no other setting
    // is named by this command.
    change.theme = req.new_theme;
    auto committed = co_await settings_services::apply_settings_change(std::move(change), app);
    // A failed commit's error goes on as it came. On success the committed settings are dropped,
    // so a caller that needs the new revision has to use `update_app_settings` or
    // `get_app_settings`.
    if (!committed) co_return Err(std::move(committed).error());
    co_return std::string("success");
}

boost::asio::awaitable<Result<std::string>> change_language(
    platform::shell::AppHandle app, dtos::general_dtos::LanguageUpdateRequest req) {
    state::settings_state::AppSettingsChange change;
    change.language = req.new_language;
    auto committed = co_await settings_services::apply_settings_change(std::move(change), app);
    if (!committed) co_return Err(std::move(committed).error());
    co_return std::string("success");
}

}  // namespace ozmira_halvo::api::general_api
