// The user's workspaces.
//
// The workspace list on disk: loaded (or seeded with the built-in workspace "Classic") into
// `WorkspaceMetaState`, kept in normal form (sorted, each id once, "Classic" listed, a last-active
// id present), and reconciled with the workspace folders that exist: a non-empty folder the list
// does not name is adopted, an empty one is deleted.
//
// Each workspace's folder "workspaces/<id>": its window list "workspace.json" (loading it makes
// the workspace the active one), its dock layouts "dockview.json", its panel state "panels.json",
// its window shells "window_shell.json" and its linked window groups "linked_window_state.json".
// A missing workspace is seeded with one Main window, the default pages and the "dashboard" menu;
// a file that exists is never replaced by a default. Every write is atomic.
//
// The four workspace commands: list, create (an empty workspace, not opened), rename (a copy
// under the new id, then the list switched over, then the old folder removed; undone when a step
// before the switch fails) and delete (never the active workspace). Ids are trimmed and must name
// one plain folder; "Classic" in any letter case cannot be created, renamed or deleted.
//
// Everything here works synchronously on the caller's thread and takes the state locks only for
// single copies and replacements; the front end issues one workspace command at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/workspace_dm/window_dm.hpp"
#include "dtos/window_dtos/workspace_dto.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/dtos/panels_state_file.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"

namespace ozmira_halvo::services::window_services {

using infra::persistence::dtos::WorkspaceFile;
using infra::persistence::dtos::WorkspaceMetaFile;

// ["Classic"], last active "Classic".
WorkspaceMetaFile default_workspace_meta();
// "Classic" listed, the list sorted by bytes with each id once, a missing last-active id "Classic".
WorkspaceMetaFile normalize_workspace_meta(WorkspaceMetaFile value);
// Normalised, with the id listed; the last-active id unchanged.
WorkspaceMetaFile meta_with_added_workspace(WorkspaceMetaFile value, const std::string& id);
// Normalised, without the id; a last-active id equal to it becomes "Classic".
WorkspaceMetaFile meta_without_workspace(WorkspaceMetaFile value, const std::string& id);
// Normalised, then the old id replaced where it stands (not re-sorted: the next load sorts), the
// new id appended when neither was listed; a last-active old id becomes the new one.
WorkspaceMetaFile meta_with_renamed_workspace(WorkspaceMetaFile value, const std::string& old_id,
                                              const std::string& new_id);

// The user's (or, before a sign-in, the guest's) "workspaces/meta.json".
ozmira_shared::Result<std::filesystem::path> workspace_meta_file_path(
    const infra::persistence::AppPaths& paths);

// The value brought in line with the workspace folders beside "meta.json". WN0001 when a folder
// cannot be listed, inspected or (when empty) removed.
ozmira_shared::Result<WorkspaceMetaFile> cleanup_orphan_workspaces(
    const std::filesystem::path& workspaces_folder, WorkspaceMetaFile value);

// Writes the value (with a backup copy of the old file) and then holds it.
ozmira_shared::Result<void> persist_workspace_meta(
    const infra::persistence::AppPaths& paths, state::workspace_state::WorkspaceMetaState& state,
    WorkspaceMetaFile value);

// The held list, normalised, with `id` as last active, written and held. The id is not listed.
ozmira_shared::Result<void> persist_meta_with_active(
    const infra::persistence::AppPaths& paths, state::workspace_state::WorkspaceMetaState& state,
    const std::string& id);

// True when the folder has no entry; WN0001 when it cannot be listed.
ozmira_shared::Result<bool> inspect_workspace_dir(const std::filesystem::path& folder);

// Loads the list into the state or seeds it; a file that cannot be read is only logged (the state
// keeps its value). A successful load writes the normal form back (with a backup) when the file
// does not already hold exactly that text; one that changes nothing writes nothing. Every failure
// it returns is logged here first (callers may discard it). When the folders cannot be reconciled,
// the list as read (or the seeded one) is still held and written, and the folder error is
// returned.
ozmira_shared::Result<void> load_or_seed_workspace_meta(
    const infra::persistence::AppPaths& paths, state::workspace_state::WorkspaceMetaState& state);
ozmira_shared::Result<void> load_or_seed_workspace_meta(const platform::shell::AppHandle& app);

// ---- a workspace's folder and files ---------------------------------------------------------

// The workspace's "workspace.json"; creates the workspace's folder on the way (a failure shows at
// the next read or write).
ozmira_shared::Result<std::filesystem::path> workspace_json_path(
    const infra::persistence::AppPaths& paths, std::string_view id);

// Loads the window list of `id` ("Classic" when none) and makes the workspace the active one and
// the last active. The active id is always the id asked for, the folder the file came from: a
// file that names another workspace (a folder copied by hand) is logged and loaded under the id
// asked for, so its later saves stay in its own folder; its name is kept. A workspace without a
// file is seeded (`ensure_workspace_files`) and listed in memory.
ozmira_shared::Result<WorkspaceFile> load_workspace_file(const platform::shell::AppHandle& app,
                                                         std::optional<std::string> id);

// Writes the open windows into the active workspace's "workspace.json" (the old file kept among
// its backups) and records it as last active: `write_active_workspace` of
// `snapshot_active_workspace`.
ozmira_shared::Result<void> persist_active_workspace(const platform::shell::AppHandle& app);
// The dock layout and panel state writes of the flush, as managed state: their managers sit
// beside the window services, which may not reach them, so the start-up hands them over. Each
// writes the active workspace's file from its cache, or skips when its cache holds nothing.
struct WorkspaceFlushWrites {
    using Persist = std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle)>;
    Persist dockview;
    Persist panel_state;
};

// The flush of the workspace a switch is about to leave: its dock layouts ("dockview.json"), panel
// state ("panels.json"), window shells ("window_shell.json"), linked window groups
// ("linked_window_state.json") and window list ("workspace.json"), in that order, each step
// reading the active workspace when it starts and writing what it copied then. The first failing
// step ends the flush with its error unchanged; files written before it stay. A step with nothing
// to write (no cached layout, no shell snapshot, no linked record) is skipped as its persist says.
boost::asio::awaitable<ozmira_shared::Result<void>> persist_workspace_caches(
    platform::shell::AppHandle app);
// The active workspace's window list as the windows stand now (asks the shell; no file touched).
WorkspaceFile snapshot_active_workspace(const platform::shell::AppHandle& app);
// Writes a window list taken by `snapshot_active_workspace` (no shell call).
ozmira_shared::Result<void> write_active_workspace(const platform::shell::AppHandle& app,
                                                   const WorkspaceFile& file);

// The first window list of a workspace: the live Main window's record, or, without one, a Main
// window at the front of the order; the title "main" and the route "/main" where it has none.
WorkspaceFile default_workspace_file(const platform::shell::AppHandle& app, const std::string& id);

// Seeds what a workspace lacks of "workspace.json", "dockview.json" and "window_shell.json";
// existing files (or their readable backups) are left as they are.
ozmira_shared::Result<void> ensure_workspace_files(const platform::shell::AppHandle& app,
                                                   const std::string& id);

// The active workspace's "dockview.json": none when it has none.
ozmira_shared::Result<std::optional<infra::persistence::dtos::AllWindowsDockviewLayoutFile>>
load_workspace_dockview_file(const platform::shell::AppHandle& app);

// The panel state a reopened window receives: the entries of `label`, each under
// "<label>:<dockview key>:<panel id>" ("<label>::<panel id>" without a dockview key); none when
// the window has no entry.
std::optional<ozmira_shared::codec::Value> panel_state_map_for_window(
    const std::vector<infra::persistence::dtos::PanelSnapshot>& entries, const std::string& label);

// The bootstrap context a window of the workspace just opened receives: its label, the opened
// workspace's id (`workspace.workspace_id`, the folder the files came from), the dock layouts the
// dock layout file holds for the label, its panels from the panel file (each as the page reads
// one, under "<label>:<dockview key>:<panel id>"), its shell snapshot, and no dock panels or
// parent. A part the files hold nothing of for the label is none.
domain::workspace_dm::WindowContext stored_window_context(
    const std::string& label, const WorkspaceFile& workspace,
    const std::optional<infra::persistence::dtos::AllWindowsDockviewLayoutFile>& dockview,
    const std::optional<infra::persistence::dtos::PanelsStateFile>& panels,
    const std::optional<infra::persistence::dtos::AllWindowsWindowShellLayoutFile>& shells);

// What a restore (the sign-in's, a switch's) opens of a workspace's stored windows and hands them
// of its stored dock layouts, settled before anything is installed or opened:
// - a panel id a move gave ("panel_" and a UUID, one panel's within a workspace) held in more
//   than one place is kept in the first (Main's pages in key order, then the windows in the
//   window list's order) and taken out of the layouts of the others;
// - a dock pop-up (a window of the route "/popup") whose layouts then hold no panel is not
//   restored: it leaves the window list and the layouts;
// - a page of Main whose layout the moves emptied keeps that layout only while a restored window
//   (or another of Main's pages) holds a panel taken out of it; otherwise the layout goes, and the
//   page starts from its default panels.
// Every window and layout else stays as stored; the files are not touched.
void settle_restored_workspace(
    WorkspaceFile& workspace,
    std::optional<infra::persistence::dtos::AllWindowsDockviewLayoutFile>& dockview);

// Deletes the workspace's folder with its content; a missing folder is success.
ozmira_shared::Result<void> remove_workspace_dir(const infra::persistence::AppPaths& paths,
                                                 const std::string& id);
// Deletes the folder when it exists and is empty (an entry that appears meanwhile keeps it).
ozmira_shared::Result<void> remove_empty_workspace_dir(const std::filesystem::path& folder);
// `remove_workspace_dir` after a failed create or rename; a failure is only logged.
void discard_workspace_dir(const infra::persistence::AppPaths& paths, const std::string& id);
// After a failed reset of every workspace: the partial workspaces folder deleted and the one set
// aside put back.
ozmira_shared::Result<void> restore_workspace_reset_backup(const std::filesystem::path& workspaces,
                                                           const std::filesystem::path& backup);

// ---- making a workspace current on screen -----------------------------------------------------

// The cache installs of a switch (and of the sign-in's start-up) whose managers sit beside the
// window services, which may not reach them: the start-up hands them over, as it does the
// flush's writes.
struct WorkspaceCacheInstalls {
    // Installs a read "dockview.json" as the layouts of `opened_id`; its error fails the switch
    // or the sign-in's start-up that installs it.
    using HydrateDockview = std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle, std::string opened_id,
        infra::persistence::dtos::AllWindowsDockviewLayoutFile)>;
    // Reads the active workspace's "panels.json" into the cache (none: its panels dropped) and
    // hands the file back.
    using LoadPanelState = std::function<boost::asio::awaitable<ozmira_shared::Result<
        std::optional<infra::persistence::dtos::PanelsStateFile>>>(platform::shell::AppHandle)>;
    // Drops a closed window's panels and tombstones of the active workspace, awaited.
    using ClearWindowPanelState =
        std::function<boost::asio::awaitable<void>(platform::shell::AppHandle, std::string label)>;
    HydrateDockview hydrate_dockview;
    LoadPanelState load_panel_state;
    ClearWindowPanelState clear_window_panel_state;
};

// Makes workspace `id` current on screen: activates it (`load_workspace_file`), replaces the dock
// layout, panel state, window shell and linked window caches with its files (a missing file
// empties its cache for every workspace), closes every open window but "main", "login" and the
// windows it restores (an empty restore list closes them all), releasing each closed window's
// market data and cached panel state, then opens its stored windows that are not open, each with
// its context, one at a time. A refused close is logged and its window keeps its ownership; the
// first other failure ends the run with its error, leaving the target active with what was done
// (nothing is rolled back). Serialising runs is the caller's: the commands hold the workspace
// gate exclusively.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::WorkspaceSummaryDto>>
close_workspace_windows(platform::shell::AppHandle app, std::string id);

// ---- the workspace commands --------------------------------------------------------------------

// The longest workspace id: the longest name a folder may have.
inline constexpr std::size_t kMaxWorkspaceIdBytes = 255;

// Whether the id, as it stands, names one folder directly inside "workspaces": not empty, no
// separator, drive mark or NUL, not "." or "..", neither "meta.json" nor the list's "backup", and
// no longer than a folder name may be (255 bytes).
bool is_plain_workspace_folder(std::string_view id);
// The trimmed id; WN0001 when it is empty, longer than a folder name may be (255 bytes), or not
// one plain folder name. Checks the text only: no file is looked at.
ozmira_shared::Result<std::string> require_workspace_id(std::string_view raw);
// WN0001 "WN0001.workspaceProtected" for "Classic" in any letter case.
ozmira_shared::Result<void> require_not_classic(std::string_view id);
// WN0001 when the id is listed or active.
ozmira_shared::Result<void> require_workspace_absent(const platform::shell::AppHandle& app,
                                                     const std::string& id);
// WN0001 "Workspace '{id}' does not exist" unless the id is listed or active.
ozmira_shared::Result<void> require_workspace_meta(const platform::shell::AppHandle& app,
                                                   const std::string& id);
// The held list with the id renamed, written and held.
ozmira_shared::Result<void> persist_renamed_workspace_meta(const platform::shell::AppHandle& app,
                                                           const std::string& old_id,
                                                           const std::string& new_id);
// Copies the workspace's files (not their backups) into the new id's folder, each with its
// workspace id rewritten; the new folder is removed again when a copy fails.
ozmira_shared::Result<void> copy_workspace_files(const platform::shell::AppHandle& app,
                                                 const std::string& old_id,
                                                 const std::string& new_id);

// The workspaces sorted by bytes, "Classic" and the active one always among them; never fails.
std::vector<dtos::window_dtos::WorkspaceSummaryDto> list_workspaces(
    const platform::shell::AppHandle& app);
ozmira_shared::Result<dtos::window_dtos::WorkspaceSummaryDto> create_workspace(
    const platform::shell::AppHandle& app, const dtos::window_dtos::CreateWorkspaceRequest& req);
ozmira_shared::Result<dtos::window_dtos::WorkspaceSummaryDto> rename_workspace(
    const platform::shell::AppHandle& app, const dtos::window_dtos::RenameWorkspaceRequest& req);
ozmira_shared::Result<void> delete_workspace(const platform::shell::AppHandle& app,
                                             const dtos::window_dtos::SwitchWorkspaceRequest& req);

}  // namespace ozmira_halvo::services::window_services
