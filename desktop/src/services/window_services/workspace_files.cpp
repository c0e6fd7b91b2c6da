// A workspace's folder and files (declared in workspace_manager.hpp).
#include <algorithm>
#include <map>
#include <string>

#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "platform/shell/shell.hpp"
#include "services/window_services/window_order_manager.hpp"
#include "services/window_services/workspace_common.hpp"
#include "services/window_services/workspace_default_layout.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/app_runtime_shell.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::window_services {
namespace fs = std::filesystem;
using workspace_detail::kWorkspaceManagerLog;
using workspace_detail::listed;
using workspace_detail::os_text;
using workspace_detail::workspace_error;
namespace pdtos = infra::persistence::dtos;
using infra::persistence::AppPaths;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using platform::shell::AppHandle;
using state::workspace_state::kClassicWorkspaceId;
using state::workspace_state::WorkspaceMetaState;
using state::workspace_state::WorkspaceState;

namespace {

constexpr std::string_view kMainWindow = "main";

// A window record as a workspace's first one: a title and a route it can be reopened with.
pdtos::WindowFile with_main_defaults(pdtos::WindowFile window) {
    if (!window.title) window.title = std::string(kMainWindow);
    if (!window.url || ozmira_shared::utils::white_space::trim_white_space(*window.url).empty())
        window.url = "/main";
    return window;
}

pdtos::AllWindowsWindowShellLayoutFile default_window_shell_file(const std::string& id) {
    pdtos::AllWindowsWindowShellLayoutFile file;
    file.workspace_id = id;
    file.window_shell_layouts.emplace(
        std::string(kMainWindow),
        pdtos::WindowShellLayout{std::string(kMainWindow),
                                 pdtos::LayoutShellSnapshot{.active_menu = "dashboard",
                                                            .collapsed = false,
                                                            .show_sidebar = true,
                                                            .linked_group_id = std::nullopt}});
    file.timestamps = pdtos::Timestamps::now();
    return file;
}

platform::shell::Shell* shell_of(const AppHandle& app) {
    return app.core()->shell;
}

}  // namespace

ozmira_shared::Result<fs::path> workspace_json_path(const AppPaths& paths, std::string_view id) {
    auto path = paths.workspace_file_path(id, "workspace.json");
    if (!path) return path;
    std::error_code ignored;  // a folder that cannot be made shows at the coming read or write
    fs::create_directories(path->parent_path(), ignored);
    return path;
}

pdtos::WorkspaceFile default_workspace_file(const AppHandle& app, const std::string& id) {
    pdtos::WindowFile main{.label = std::string(kMainWindow),
                           .title = std::nullopt,
                           .x = std::nullopt,
                           .y = std::nullopt,
                           .width = std::nullopt,
                           .height = std::nullopt,
                           .is_maximized = false,
                           .always_on_top = false,
                           .z_index = 1,
                           .is_minimized = false,
                           .persist_workspace = true,
                           .url = std::nullopt};
    auto* shell = shell_of(app);
    if (shell != nullptr && app.try_state<state::workspace_state::WindowOrderState>() &&
        shell->has_window(kMainWindow)) {
        if (auto live = window_file_snapshot(app, std::string(kMainWindow)))
            main = std::move(*live);
    }
    pdtos::WorkspaceFile file;
    file.workspace_id = id;
    file.name = id;
    file.windows.push_back(with_main_defaults(std::move(main)));
    file.timestamps = pdtos::Timestamps::now();
    return file;
}

ozmira_shared::Result<void> ensure_workspace_files(const AppHandle& app, const std::string& id) {
    const auto& paths = *app.state<AppPaths>();
    auto workspace = workspace_json_path(paths, id);
    if (!workspace) return Err(std::move(workspace).error());
    auto windows = infra::persistence::load_json_or_backup<pdtos::WorkspaceFile>(*workspace);
    if (!windows) return Err(std::move(windows).error());
    if (!*windows) {
        if (auto saved = infra::persistence::save_json(*workspace, default_workspace_file(app, id));
            !saved)
            return saved;
    }
    auto dockview = paths.workspace_file_path(id, "dockview.json");
    if (!dockview) return Err(std::move(dockview).error());
    if (auto seeded = default_workspace_layout(*dockview, id); !seeded) return seeded;
    auto shell = paths.window_shell_file_path(id);
    if (!shell) return Err(std::move(shell).error());
    auto shells =
        infra::persistence::load_json_or_backup<pdtos::AllWindowsWindowShellLayoutFile>(*shell);
    if (!shells) return Err(std::move(shells).error());
    if (!*shells) return infra::persistence::save_json(*shell, default_window_shell_file(id));
    return Ok;
}

ozmira_shared::Result<pdtos::WorkspaceFile> load_workspace_file(const AppHandle& app,
                                                                std::optional<std::string> id) {
    const std::string asked = id ? std::move(*id) : std::string(kClassicWorkspaceId);
    const auto& paths = *app.state<AppPaths>();
    auto& meta = *app.state<WorkspaceMetaState>();
    auto path = workspace_json_path(paths, asked);
    if (!path) return Err(std::move(path).error());
    auto loaded = infra::persistence::load_json_or_backup<pdtos::WorkspaceFile>(*path);
    if (!loaded) return Err(std::move(loaded).error());
    pdtos::WorkspaceFile file;
    if (!*loaded) {
        OZ_LOG_WARN(kWorkspaceManagerLog,
                    "[workspace] No workspace file found for '{}', using empty default.", asked);
        file = default_workspace_file(app, asked);
        if (auto seeded = ensure_workspace_files(app, asked); !seeded) return Err(seeded.error());
        app.state<WorkspaceState>()->set_active(file.workspace_id, file.name);
        meta.ensure_available(asked);
    } else {
        file = std::move(**loaded);
        if (file.workspace_id != asked) {
            // The folder decides: a file copied from another workspace must not send this
            // workspace's saves into that other workspace's folder.
            OZ_LOG_WARN(kWorkspaceManagerLog,
                        "[workspace] Workspace file of '{}' names workspace '{}'; loading it as "
                        "'{}'.",
                        asked, file.workspace_id, asked);
            file.workspace_id = asked;
        }
        app.state<WorkspaceState>()->set_active(file.workspace_id, file.name);
        OZ_LOG_INFO(kWorkspaceManagerLog, "[workspace] Loaded workspace: {}", asked);
    }
    if (auto recorded = persist_meta_with_active(paths, meta, asked); !recorded)
        return Err(recorded.error());
    return file;
}

ozmira_shared::Result<void> persist_active_workspace(const AppHandle& app) {
    return write_active_workspace(app, snapshot_active_workspace(app));
}

pdtos::WorkspaceFile snapshot_active_workspace(const AppHandle& app) {
    const auto active = app.state<WorkspaceState>()->active();
    auto* shell = shell_of(app);
    auto runtime = app.try_state<state::AppRuntime>();
    if (shell == nullptr || !runtime)
        return pdtos::WorkspaceFile{active.id, active.name, {}, pdtos::Timestamps::now()};
    return state::snapshot_workspace_file(
        *runtime, *shell, active.id, active.name,
        [&app](const std::string& label) { return window_file_snapshot(app, label); });
}

ozmira_shared::Result<void> write_active_workspace(const AppHandle& app,
                                                   const pdtos::WorkspaceFile& file) {
    const auto& paths = *app.state<AppPaths>();
    // The file names the workspace it was taken from, which stays the one written even when a
    // switch happened in between.
    auto path = workspace_json_path(paths, file.workspace_id);
    if (!path) return Err(std::move(path).error());
    if (auto saved = infra::persistence::save_with_backup(*path, file); !saved) return saved;
    OZ_LOG_INFO(kWorkspaceManagerLog, "[workspace] Persisted workspace '{}'.", file.workspace_id);
    return persist_meta_with_active(paths, *app.state<WorkspaceMetaState>(), file.workspace_id);
}

ozmira_shared::Result<std::optional<pdtos::AllWindowsDockviewLayoutFile>>
load_workspace_dockview_file(const AppHandle& app) {
    const auto active = app.state<WorkspaceState>()->active();
    auto path = app.state<AppPaths>()->workspace_file_path(active.id, "dockview.json");
    if (!path) return Err(std::move(path).error());
    return infra::persistence::load_json_or_backup<pdtos::AllWindowsDockviewLayoutFile>(*path);
}

std::optional<ozmira_shared::codec::Value> panel_state_map_for_window(
    const std::vector<pdtos::PanelSnapshot>& entries, const std::string& label) {
    std::map<std::string, pdtos::PanelStatePayload> map;
    for (const auto& entry : entries) {
        if (entry.window_label != label) continue;
        const std::string key = entry.dockview_key.empty()
                                    ? label + "::" + entry.panel_id
                                    : label + ":" + entry.dockview_key + ":" + entry.panel_id;
        map.insert_or_assign(key, entry.panel_state);
    }
    if (map.empty()) return std::nullopt;
    auto value = ozmira_shared::codec::to_value(map);
    if (!value) return std::nullopt;
    return std::move(*value);
}

ozmira_shared::Result<void> remove_workspace_dir(const AppPaths& paths, const std::string& id) {
    auto file = paths.workspace_file_path(id, "workspace.json");
    if (!file) return Err(std::move(file).error());
    const auto folder = file->parent_path();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) return Ok;
    fs::remove_all(folder, ec);
    if (ec) return Err(workspace_error("Failed to remove workspace '" + id + "': " + os_text(ec)));
    return Ok;
}

ozmira_shared::Result<void> remove_empty_workspace_dir(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) return Ok;
    auto empty = inspect_workspace_dir(folder);
    if (!empty) return Err(std::move(empty).error());
    if (!*empty) return Ok;
    // Removes an empty folder only: one that gained an entry meanwhile stays.
    if (!fs::remove(folder, ec) || ec) {
        return Err(workspace_error("Failed to clean empty workspace directory '" + folder.string() +
                                   "': " + os_text(ec)));
    }
    return Ok;
}

void discard_workspace_dir(const AppPaths& paths, const std::string& id) {
    if (auto removed = remove_workspace_dir(paths, id); !removed) {
        OZ_LOG_WARN(kWorkspaceManagerLog,
                    "[workspace] Failed to clean staged workspace '{}' after rename error: {}", id,
                    ozmira_shared::error::to_display_string(removed.error()));
    }
}

ozmira_shared::Result<void> restore_workspace_reset_backup(const fs::path& workspaces,
                                                           const fs::path& backup) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(workspaces, ec))) {
        fs::remove_all(workspaces, ec);
        if (ec) {
            return Err(workspace_error("Failed to clean partially reset workspace root '" +
                                       workspaces.string() + "': " + os_text(ec)));
        }
    }
    if (!fs::exists(fs::symlink_status(backup, ec))) return Ok;
    fs::rename(backup, workspaces, ec);
    if (ec) {
        return Err(workspace_error("Failed to restore workspace reset backup '" + backup.string() +
                                   "': " + os_text(ec)));
    }
    return Ok;
}

}  // namespace ozmira_halvo::services::window_services
