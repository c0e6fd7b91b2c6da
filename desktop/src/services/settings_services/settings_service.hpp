// The application settings' service: loading them at start-up ("settings.json" in the
// configuration folder, read through the file store, a damaged file falling back to its newest
// readable backup; no file: the defaults stay and nothing is written), and every settings edit of
// the windows, which goes through the commit coordinator as one `Update` operation.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "dtos/general_dtos/settings_dtos.hpp"
#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_halvo::services::settings_services {

ozmira_shared::Result<void> load_settings_file(const infra::persistence::AppPaths& paths,
                                               state::settings_state::SettingsState& state);
ozmira_shared::Result<void> load_settings_file(const platform::shell::AppHandle& app);

// Commits the change within the coordinator's limits: the settings after it with their revision.
// A retention outside 1..365 days is refused with MN0005 before anything runs (the one value that
// is refused: the others are brought within their ranges); otherwise the write's error or the
// queue's IN0001.
boost::asio::awaitable<ozmira_shared::Result<dtos::general_dtos::PersistedAppSettingsCommit>>
apply_settings_change(state::settings_state::AppSettingsChange change,
                      platform::shell::AppHandle app);

}  // namespace ozmira_halvo::services::settings_services
