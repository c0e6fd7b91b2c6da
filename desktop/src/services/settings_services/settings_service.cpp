/*
 * Feeds the settings state from a file read applied straight to it, while edits pass a range check
 * and then wait for the commit coordinator's answer.
 */
#include "services/settings_services/settings_service.hpp"

#include "infra/persistence/settings_store.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"

namespace ozmira_halvo::services::settings_services {
using ozmira_shared::Err;
using ozmira_shared::Ok;

ozmira_shared::Result<void> load_settings_file(const infra::persistence::AppPaths& paths,
                                               state::settings_state::SettingsState& state) {
    auto path = paths.app_config_path("settings.json");
    if (!path) return Err(std::move(path).error());
    auto loaded = infra::persistence::load_settings_json(*path);
    if (!loaded) return Err(std::move(loaded).error());
    // Two layers are unwrapped here: the outer one held a read error, the inner one is empty when
    // there is nothing to apply, and then the state keeps its values and the call still succeeds.
    if (*loaded) state.apply(**loaded);
    return Ok;
}

ozmira_shared::Result<void> load_settings_file(const platform::shell::AppHandle& app) {
    auto paths = app.try_state<infra::persistence::AppPaths>();
    auto state = app.try_state<state::settings_state::SettingsState>();
    // Without both registered objects nothing is read, and the caller gets the same success as
    // after a load.
    if (!paths || !state) return Ok;
    return load_settings_file(*paths, *state);
}

boost::asio::awaitable<ozmira_shared::Result<dtos::general_dtos::PersistedAppSettingsCommit>>
apply_settings_change(state::settings_state::AppSettingsChange change,
                      platform::shell::AppHandle app) {
    // An absent retention skips the check; 1 and 365 pass, while 0 or 366 ends here, before the
    // coordinator is looked up.
    if (const auto days = change.values.monitor_history_retention_days;
        days && (*days < 1 || *days > 365))
        co_return Err(ozmira_shared::error::api_error_from_code("MN0005"));
    auto coordinator = app.state<SettingsCommitCoordinator>();
    co_return co_await coordinator->commit(
        SettingsCommitChange::update(std::move(change)),
        std::chrono::duration_cast<SettingsCommitCoordinator::Duration>(kSettingsCommitLimit));
}

}  // namespace ozmira_halvo::services::settings_services
