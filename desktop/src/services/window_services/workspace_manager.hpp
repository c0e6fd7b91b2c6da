// The workspace list on disk: loaded (or seeded with the built-in workspace "Classic") into
// `WorkspaceMetaState`, kept in normal form (sorted, each id once, "Classic" listed, a last-active
// id present), and reconciled with the workspace folders that exist: a non-empty folder the list
// does not name is adopted, an empty one is deleted.
#pragma once

#include <filesystem>
#include <string>

#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"

namespace ozmira_halvo::services::window_services {

using infra::persistence::dtos::WorkspaceMetaFile;

// ["Classic"], last active "Classic".
WorkspaceMetaFile default_workspace_meta();
// "Classic" listed, the list sorted by bytes with each id once, a missing last-active id "Classic".
WorkspaceMetaFile normalize_workspace_meta(WorkspaceMetaFile value);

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

// Loads the list into the state or seeds it; a file that cannot be read is only logged (the state
// keeps its value). Every successful load writes the normal form back. Every failure it returns
// is logged here first (callers may discard it). When the folders cannot be reconciled, the list
// as read (or the seeded one) is still held and written, and the folder error is returned.
ozmira_shared::Result<void> load_or_seed_workspace_meta(
    const infra::persistence::AppPaths& paths, state::workspace_state::WorkspaceMetaState& state);
ozmira_shared::Result<void> load_or_seed_workspace_meta(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::window_services
