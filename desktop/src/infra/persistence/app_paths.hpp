// Where the program's files live.
//
// Every JSON file lies under the application configuration folder ($XDG_CONFIG_HOME/<application
// id>, which the shell resolves and hands in): a few for the whole installation, the rest in a
// folder per user:
//
//     settings.json, adapter_instances.json                       (app_config_path)
//     <user>/adapter_instances.json, broker_connections.json,
//            halvo_contracts.json, contract_sources.json,
//            adapter_market_data.json, monitor-rules.json,
//            monitor-alert-history/                               (app_config_subpath)
//     <user>/workspaces/meta.json                                 (user_scoped_path)
//     <user>/workspaces/<workspace id>/workspace.json, dockview.json, panels.json,
//            window_shell.json, linked_window_state.json          (workspace_file_path and kin)
//
// and, under the application data folder, each signed-in profile's order files, keyed by the
// owner profile of its orders:
//
//     profiles/<owner profile>/order-audit/                        (profile_data_folder)
//
// A user name is stripped of surrounding Unicode white space and used as it stands otherwise
// (letter case counts). User names and workspace ids become folder names, so they are checked
// here: each must be one plain path component (not empty, no "/" or "\", not "." or "..", no NUL)
// and none of the names the program uses in that folder ("settings.json" and
// "adapter_instances.json" beside the user folders, "meta.json" and "backup" beside the workspace
// folders). A refused one gives PV0002 with the detail "invalid folder name" and no path. File
// names given by callers get the same component check.
//
// The routines only compute paths; the two that name a workspace's linked-window and shell files
// also create the workspace's folder (a failure there surfaces at the next save).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::persistence {

// The user whose folder `user_scoped_path` uses when nobody is signed in.
inline constexpr std::string_view kGuestUser = "guest";

class AppPaths {
public:
    // The signed-in user's name, or none when nobody is signed in. Called on every
    // `user_scoped_path`, from any thread.
    using SignedInUser = std::function<std::optional<std::string>()>;

    AppPaths(std::filesystem::path config_dir, std::filesystem::path data_dir,
             SignedInUser signed_in_user);

    // The application configuration folder and the application data folder, as handed in.
    const std::filesystem::path& config_dir() const noexcept { return config_dir_; }
    const std::filesystem::path& data_dir() const noexcept { return data_dir_; }

    // <config>/<file name>
    ozmira_shared::Result<std::filesystem::path> app_config_path(std::string_view file_name) const;
    // <config>/<user name, trimmed>/<name>
    ozmira_shared::Result<std::filesystem::path> app_config_subpath(std::string_view user_name,
                                                                    std::string_view name) const;
    // app_config_subpath of the signed-in user, or of "guest".
    ozmira_shared::Result<std::filesystem::path> user_scoped_path(std::string_view name) const;
    // <user folder>/workspaces/<workspace id>/<file name>
    ozmira_shared::Result<std::filesystem::path> workspace_file_path(
        std::string_view workspace_id, std::string_view file_name) const;
    // The workspace's "linked_window_state.json" and "window_shell.json"; create its folder.
    ozmira_shared::Result<std::filesystem::path> linked_window_state_path(
        std::string_view workspace_id) const;
    ozmira_shared::Result<std::filesystem::path> window_shell_file_path(
        std::string_view workspace_id) const;

private:
    std::filesystem::path config_dir_;
    std::filesystem::path data_dir_;
    SignedInUser signed_in_user_;
};

// <data>/profiles/<owner profile>: the folder of one signed-in profile's order files in the
// application data folder, keyed by the owner profile of its orders (a digest of the user name).
// PV0002 ("invalid folder name") when the key is not one plain folder name.
ozmira_shared::Result<std::filesystem::path> profile_data_folder(
    const std::filesystem::path& data_dir, std::string_view owner_profile);

// Adds `records` to the user's "contract_sources.json": the file afterwards holds its old and the
// new rows in ascending order, each distinct row once. A load error leaves the file untouched and
// drops the new rows; a missing file counts as empty.
ozmira_shared::Result<void> merge_contract_sources(
    const AppPaths& paths, std::string_view user_name,
    const std::vector<domain::metadata_dm::ContractSourceRecord>& records);
// The contract-source commit's file step: the same union, under the name its coordinator uses.
inline ozmira_shared::Result<void> contract_sources_path(
    const AppPaths& paths, std::string_view user_name,
    const std::vector<domain::metadata_dm::ContractSourceRecord>& records) {
    return merge_contract_sources(paths, user_name, records);
}

// One queued write of the monitoring alert history: the alert and the user it belongs to.
template <class Alert>
struct AlertHistoryWrite {
    Alert alert;
    std::string username;
};

// Pairs each queued write, in order, with its user's "monitor-alert-history" folder. A user name
// that cannot be a folder fails the whole batch.
template <class Alert>
ozmira_shared::Result<std::vector<std::pair<std::filesystem::path, Alert>>>
monitor_alert_history_dir(const AppPaths& paths,
                          const std::vector<AlertHistoryWrite<Alert>>& writes) {
    std::vector<std::pair<std::filesystem::path, Alert>> paired;
    paired.reserve(writes.size());
    for (const auto& write : writes) {
        auto folder = paths.app_config_subpath(write.username, "monitor-alert-history");
        if (!folder) return ozmira_shared::Err(std::move(folder).error());
        paired.emplace_back(std::move(folder).value(), write.alert);
    }
    return paired;
}

}  // namespace ozmira_halvo::infra::persistence
