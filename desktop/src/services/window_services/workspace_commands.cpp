// The four workspace commands and their id checks (declared in workspace_manager.hpp).
#include <algorithm>
#include <optional>
#include <string>

#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "platform/shell/shell.hpp"
#include "services/window_services/window_cache_read.hpp"
#include "services/window_services/workspace_common.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/linked_window_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/general_state/window_shell_state.hpp"
#include "state/workspace_state/workspace_change_gate.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::window_services {
namespace fs = std::filesystem;
using workspace_detail::kWorkspaceManagerLog;
using workspace_detail::listed;
using workspace_detail::os_text;
using workspace_detail::workspace_error;
using workspace_detail::workspace_refusal;
namespace pdtos = infra::persistence::dtos;
using dtos::window_dtos::WorkspaceSummaryDto;
using infra::persistence::AppPaths;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using platform::shell::AppHandle;
using state::workspace_state::kClassicWorkspaceId;
using state::workspace_state::WorkspaceMetaState;
using state::workspace_state::WorkspaceState;

namespace {

bool listed_or_active(const AppHandle& app, const std::string& id) {
    return listed(app.state<WorkspaceMetaState>()->read().available, id) ||
           app.state<WorkspaceState>()->active().id == id;
}

// The workspace's folder, computed without creating it.
ozmira_shared::Result<fs::path> workspace_folder(const AppPaths& paths, const std::string& id) {
    auto file = paths.workspace_file_path(id, "workspace.json");
    if (!file) return file;
    return file->parent_path();
}

bool folder_exists(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder, ec));
}

// Whether a window other than Main and Login is open (none without a shell).
bool others_open(const AppHandle& app) {
    auto* shell = app.core()->shell;
    if (shell == nullptr) return false;
    for (const auto& label : shell->window_labels())
        if (label != "main" && label != "login") return true;
    return false;
}

// The entry of `old_id` filed under `new_id`, replacing whatever stood there.
template <class Map>
void move_workspace_entry(Map& map, const std::string& old_id, const std::string& new_id) {
    auto node = map.extract(old_id);
    if (node.empty()) return;
    map.erase(new_id);
    node.key() = new_id;
    map.insert(std::move(node));
}

// After the active workspace's rename: the four caches' entries follow it, so that Main's next
// saves (under the new id, after its reload) meet what it had.
void move_cached_workspace(const AppHandle& app, const std::string& old_id,
                           const std::string& new_id) {
    bool moved = true;
    if (auto dockview = app.try_state<state::general_state::DockviewState>())
        moved &= write_cache_blocking(dockview->cache(), [&](auto& cache) {
            move_workspace_entry(cache.layouts, old_id, new_id);
        });
    if (auto panels = app.try_state<state::general_state::PanelStateCache>())
        moved &= write_cache_blocking(panels->tables(), [&](auto& tables) {
            move_workspace_entry(tables.snapshots, old_id, new_id);
            move_workspace_entry(tables.tombstones, old_id, new_id);
        });
    if (auto shells = app.try_state<state::general_state::WindowShellState>())
        moved &= write_cache_blocking(shells->cache(), [&](auto& snapshots) {
            move_workspace_entry(snapshots, old_id, new_id);
        });
    if (auto linked = app.try_state<state::general_state::LinkedWindowState>())
        moved &= write_cache_blocking(linked->workspaces(), [&](auto& workspaces) {
            move_workspace_entry(workspaces, old_id, new_id);
        });
    if (!moved)
        OZ_LOG_WARN(kWorkspaceManagerLog,
                    "[workspace] A cache stayed locked; some of '{}' was not moved to '{}'", old_id,
                    new_id);
}

ozmira_shared::Result<void> reload_meta(const AppHandle& app) {
    return load_or_seed_workspace_meta(*app.state<AppPaths>(), *app.state<WorkspaceMetaState>());
}

// One file of the old folder into the new one under the new id; a missing file is skipped.
template <class File, class IdField>
ozmira_shared::Result<void> copy_workspace_file(const fs::path& from, const fs::path& to,
                                                std::string_view name, IdField id_field,
                                                const std::string& new_id) {
    auto loaded = infra::persistence::load_json_or_backup<File>(from / name);
    if (!loaded) return Err(std::move(loaded).error());
    if (!*loaded) return Ok;
    File file = std::move(**loaded);
    file.*id_field = new_id;
    return infra::persistence::save_json(to / name, file);
}

}  // namespace

ozmira_shared::Result<std::string> require_workspace_id(std::string_view raw) {
    const std::string id(ozmira_shared::utils::white_space::trim_white_space(raw));
    if (id.empty()) return Err(workspace_refusal("Workspace id is required"));
    if (id.size() > kMaxWorkspaceIdBytes)
        return Err(workspace_refusal("Workspace id is too long (at most 255 bytes)"));
    if (!is_plain_workspace_folder(id))
        return Err(workspace_refusal("Workspace id must be a single folder name"));
    return id;
}

bool is_plain_workspace_folder(std::string_view id) {
    // The id becomes a folder beside "meta.json" and the list's "backup" folder: it must be one
    // plain name and none of those two.
    return !id.empty() && id.size() <= kMaxWorkspaceIdBytes &&
           id.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos && id != "." &&
           id != ".." && id != "meta.json" && id != "backup";
}

ozmira_shared::Result<void> require_not_classic(std::string_view id) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    constexpr std::string_view kClassic = "classic";
    if (id.size() == kClassic.size() && std::equal(id.begin(), id.end(), kClassic.begin(),
                                                   [&](char a, char b) { return lower(a) == b; })) {
        return Err(workspace_refusal("Classic workspace cannot be renamed or deleted.")
                       .with_key("WN0001.workspaceProtected"));
    }
    return Ok;
}

ozmira_shared::Result<void> require_workspace_absent(const AppHandle& app, const std::string& id) {
    if (listed_or_active(app, id))
        return Err(workspace_refusal("Workspace '" + id + "' already exists"));
    return Ok;
}

ozmira_shared::Result<void> require_workspace_meta(const AppHandle& app, const std::string& id) {
    if (!listed_or_active(app, id))
        return Err(workspace_refusal("Workspace '" + id + "' does not exist"));
    return Ok;
}

ozmira_shared::Result<void> persist_renamed_workspace_meta(const AppHandle& app,
                                                           const std::string& old_id,
                                                           const std::string& new_id) {
    auto& meta = *app.state<WorkspaceMetaState>();
    return persist_workspace_meta(*app.state<AppPaths>(), meta,
                                  meta_with_renamed_workspace(meta.read(), old_id, new_id));
}

ozmira_shared::Result<void> copy_workspace_files(const AppHandle& app, const std::string& old_id,
                                                 const std::string& new_id) {
    const auto& paths = *app.state<AppPaths>();
    auto from = workspace_folder(paths, old_id);
    if (!from) return Err(std::move(from).error());
    auto to = workspace_folder(paths, new_id);
    if (!to) return Err(std::move(to).error());
    if (!folder_exists(*from)) return Ok;
    if (auto cleaned = remove_empty_workspace_dir(*to); !cleaned) return cleaned;
    if (folder_exists(*to))
        return Err(workspace_refusal("Workspace '" + new_id + "' already exists on disk"));
    std::error_code ec;
    fs::create_directories(*to, ec);
    if (ec) {
        return Err(workspace_error("Failed to prepare workspace '" + new_id +
                                   "' rename staging directory: " + os_text(ec)));
    }
    auto copied = copy_workspace_file<pdtos::WorkspaceFile>(
        *from, *to, "workspace.json", &pdtos::WorkspaceFile::workspace_id, new_id);
    if (copied) {
        copied = copy_workspace_file<pdtos::AllWindowsDockviewLayoutFile>(
            *from, *to, "dockview.json", &pdtos::AllWindowsDockviewLayoutFile::workspace_id,
            new_id);
    }
    if (copied) {
        copied = copy_workspace_file<pdtos::PanelsStateFile>(
            *from, *to, "panels.json", &pdtos::PanelsStateFile::workspace_id, new_id);
    }
    if (copied) {
        copied = copy_workspace_file<pdtos::AllWindowsWindowShellLayoutFile>(
            *from, *to, "window_shell.json", &pdtos::AllWindowsWindowShellLayoutFile::workspace_id,
            new_id);
    }
    if (copied) {
        copied = copy_workspace_file<pdtos::LinkedWindowStateFile>(
            *from, *to, "linked_window_state.json", &pdtos::LinkedWindowStateFile::workspace_id,
            new_id);
    }
    if (!copied) {
        std::error_code ignored;
        fs::remove_all(*to, ignored);
        return copied;
    }
    return Ok;
}

std::vector<WorkspaceSummaryDto> list_workspaces(const AppHandle& app) {
    if (auto synced = reload_meta(app); !synced) {
        OZ_LOG_WARN(kWorkspaceManagerLog, "[workspace] Failed to sync metadata before list: {}",
                    ozmira_shared::error::to_display_string(synced.error()));
    }
    const auto active = app.state<WorkspaceState>()->active().id;
    auto ids = app.state<WorkspaceMetaState>()->read().available;
    ids.emplace_back(kClassicWorkspaceId);
    ids.push_back(active);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<WorkspaceSummaryDto> summaries;
    summaries.reserve(ids.size());
    for (auto& id : ids) {
        const bool is_active = id == active;
        summaries.push_back(WorkspaceSummaryDto{std::move(id), is_active});
    }
    return summaries;
}

ozmira_shared::Result<WorkspaceSummaryDto> create_workspace(
    const AppHandle& app, const dtos::window_dtos::CreateWorkspaceRequest& req) {
    auto id = require_workspace_id(req.workspace_id);
    if (!id) return Err(std::move(id).error());
    if (auto checked = require_not_classic(*id); !checked) return Err(checked.error());
    if (auto synced = reload_meta(app); !synced) return Err(synced.error());
    if (auto checked = require_workspace_absent(app, *id); !checked) return Err(checked.error());
    const auto& paths = *app.state<AppPaths>();
    auto folder = workspace_folder(paths, *id);
    if (!folder) return Err(std::move(folder).error());
    if (auto cleaned = remove_empty_workspace_dir(*folder); !cleaned) return Err(cleaned.error());
    if (folder_exists(*folder))
        return Err(workspace_refusal("Workspace '" + *id + "' already exists on disk"));
    auto made = ensure_workspace_files(app, *id);
    if (made) {
        auto& meta = *app.state<WorkspaceMetaState>();
        made = persist_workspace_meta(paths, meta, meta_with_added_workspace(meta.read(), *id));
    }
    if (!made) {
        discard_workspace_dir(paths, *id);
        return Err(made.error());
    }
    return WorkspaceSummaryDto{std::move(*id), false};
}

ozmira_shared::Result<void> delete_workspace(const AppHandle& app,
                                             const dtos::window_dtos::SwitchWorkspaceRequest& req) {
    auto id = require_workspace_id(req.workspace_id);
    if (!id) return Err(std::move(id).error());
    if (auto synced = reload_meta(app); !synced) return synced;
    if (auto checked = require_workspace_meta(app, *id); !checked) return checked;
    if (auto checked = require_not_classic(*id); !checked) return checked;
    if (app.state<WorkspaceState>()->active().id == *id)
        return Err(workspace_refusal("Cannot delete the active workspace. Switch first."));
    const auto& paths = *app.state<AppPaths>();
    auto folder = workspace_folder(paths, *id);
    if (!folder) return Err(std::move(folder).error());
    // The list first: when it cannot be written the workspace stays whole. A folder that then
    // cannot be removed is listed again by the next load, which adopts folders with content.
    auto& meta = *app.state<WorkspaceMetaState>();
    if (auto written =
            persist_workspace_meta(paths, meta, meta_without_workspace(meta.read(), *id));
        !written)
        return written;
    if (folder_exists(*folder)) {
        std::error_code ec;
        fs::remove_all(*folder, ec);
        if (ec) {
            return Err(workspace_error("Failed to delete workspace '" + *id + "': " + os_text(ec)));
        }
    }
    return Ok;
}

ozmira_shared::Result<WorkspaceSummaryDto> rename_workspace(
    const AppHandle& app, const dtos::window_dtos::RenameWorkspaceRequest& req) {
    // The rename runs on the loop thread, where waiting for a switch in flight would stall the
    // very windows the switch waits on: a held gate is refused at once.
    const auto change_gate = app.try_state<state::workspace_state::WorkspaceChangeGate>();
    const auto gate = change_gate ? change_gate->try_hold_exclusive() : std::nullopt;
    if (change_gate && !gate)
        return Err(workspace_error("Another workspace change is in progress; try again"));
    auto old_id = require_workspace_id(req.workspace_id);
    if (!old_id) return Err(std::move(old_id).error());
    auto new_id = require_workspace_id(req.new_workspace_id);
    if (!new_id) return Err(std::move(new_id).error());
    if (auto synced = reload_meta(app); !synced) return Err(synced.error());
    if (auto checked = require_workspace_meta(app, *old_id); !checked) return Err(checked.error());
    if (auto checked = require_not_classic(*old_id); !checked) return Err(checked.error());
    auto& workspace = *app.state<WorkspaceState>();
    const bool was_active = workspace.active().id == *old_id;
    if (*old_id == *new_id) return WorkspaceSummaryDto{std::move(*old_id), was_active};
    // A new name that is Classic's in another case names no protected workspace of the user's:
    // it is taken.
    if (!require_not_classic(*new_id)) {
        return Err(workspace_refusal("Workspace '" + std::string(kClassicWorkspaceId) +
                                     "' already exists"));
    }
    if (auto checked = require_workspace_absent(app, *new_id); !checked)
        return Err(checked.error());
    // The other windows' pages save under the id they were opened with; renaming under them
    // would file their later saves as stale.
    if (was_active && others_open(app))
        return Err(
            workspace_refusal("Close the other windows before renaming the active workspace"));
    if (was_active) {
        if (auto saved = persist_active_workspace(app); !saved) return Err(saved.error());
    }
    if (auto copied = copy_workspace_files(app, *old_id, *new_id); !copied)
        return Err(copied.error());
    const auto& paths = *app.state<AppPaths>();
    if (auto switched = persist_renamed_workspace_meta(app, *old_id, *new_id); !switched) {
        discard_workspace_dir(paths, *new_id);
        return Err(switched.error());
    }
    if (auto removed = remove_workspace_dir(paths, *old_id); !removed) {
        OZ_LOG_WARN(kWorkspaceManagerLog,
                    "[workspace] Failed to remove old workspace directory '{}' after rename: {}",
                    *old_id, ozmira_shared::error::to_display_string(removed.error()));
    }
    if (was_active) {
        workspace.replace_id(*new_id);
        move_cached_workspace(app, *old_id, *new_id);
    }
    return WorkspaceSummaryDto{std::move(*new_id), was_active};
}

}  // namespace ozmira_halvo::services::window_services
