/*
 * Runs the workspace changes as coroutines that take the exclusive gate before their first read
 * and hold it to the end. Each works through checks, then disk, then the windows: a refused id or
 * an unreadable list ends the command with an Err before any folder is deleted or moved. A command
 * that changes what the windows show ends in close_workspace_windows, whose result becomes the
 * reply. File system calls take an error_code, so a failed deletion or rename becomes an Err with
 * the system's text instead of an exception.
 */
#include "api/window_api/workspace_api.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/window_services/workspace_common.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/workspace_state/workspace_change_gate.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::api::window_api {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ws = services::window_services;
using dtos::window_dtos::WorkspaceSummaryDto;
using ozmira_shared::Err;
using ozmira_shared::Result;
using platform::shell::AppHandle;
using ws::workspace_detail::kWorkspaceManagerLog;
using ws::workspace_detail::os_text;
using ws::workspace_detail::workspace_error;
using ws::workspace_detail::workspace_refusal;

// Must pass before the id is used to build a path or load a file, since the id serves as a folder
// name. The refusal repeats the id as the caller gave it to this function.
Result<void> require_workspace_folder(const std::string& id) {
    if (!ws::is_plain_workspace_folder(id))
        return Err(workspace_refusal("Workspace '" + id + "' does not exist"));
    return ozmira_shared::Ok;
}

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as present. A status that cannot be read gives false, because the error code is dropped.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// After a failed step of the reset of every workspace: the old folder back in place, or, when
// that fails, the restore's own error, which names where the old workspaces now lie.
ozmira_shared::error::ApiError restored_or(const fs::path& workspaces, const fs::path& backup,
                                           ozmira_shared::error::ApiError step_error) {
    if (auto restored = ws::restore_workspace_reset_backup(workspaces, backup); !restored) {
        OZ_LOG_ERROR(kWorkspaceManagerLog, "[workspace] {}",
                     ozmira_shared::error::to_display_string(restored.error()));
        return restored.error();
    }
    return step_error;
}

}  // namespace

asio::awaitable<Result<WorkspaceSummaryDto>> switch_workspace(
    AppHandle app, dtos::window_dtos::SwitchWorkspaceRequest req) {
    // A local of the coroutine, so the gate stays held across the co_awaits below and is released
    // only when the command ends, after the later locals are gone.
    auto gate = co_await app.state<state::workspace_state::WorkspaceChangeGate>()->hold_exclusive();
    const std::string id = std::move(req.workspace_id);
    if (auto checked = require_workspace_folder(id); !checked) co_return Err(checked.error());
    if (auto meta = ws::load_or_seed_workspace_meta(app); !meta) co_return Err(meta.error());
    if (app.state<state::workspace_state::WorkspaceState>()->active().id == id)
        co_return WorkspaceSummaryDto{.workspace_id = id, .is_active = true};
    // Comes before the load: when the write fails, the command ends while the workspace being left
    // is still the one in use.
    if (auto flushed = co_await ws::persist_workspace_caches(app); !flushed)
        co_return Err(flushed.error());
    // Named before the wait: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto load = [app, id] { return ws::load_workspace_file(app, id); };
    // The file work runs off the coroutine's thread. The lambda holds its own copies of app and
    // id, so it does not depend on this frame.
    auto loaded = co_await ozmira_shared::async::spawn_blocking(std::move(load));
    // Two layers of result: the outer one fails when the blocking task itself broke down and is
    // reported as WN0001 with its detail; the inner one carries the load's own error and is passed
    // on unchanged.
    if (!loaded)
        co_return Err(ozmira_shared::error::api_error_with_detail("WN0001", loaded.error().detail));
    if (!*loaded) co_return Err(loaded->error());
    OZ_LOG_INFO(kWorkspaceManagerLog, "[workspace] Switched to workspace '{}'", id);
    co_return co_await ws::close_workspace_windows(app, id);
}

asio::awaitable<Result<WorkspaceSummaryDto>> reset_workspace(
    AppHandle app, dtos::window_dtos::SwitchWorkspaceRequest req) {
    auto gate = co_await app.state<state::workspace_state::WorkspaceChangeGate>()->hold_exclusive();
    // Trimmed here, unlike in switch_workspace: " Classic " resets "Classic", and an id of blanks
    // alone becomes empty and is refused on the next line.
    const std::string id(ozmira_shared::utils::white_space::trim_white_space(req.workspace_id));
    if (id.empty()) co_return Err(workspace_refusal("Workspace id is required"));
    if (auto checked = require_workspace_folder(id); !checked) co_return Err(checked.error());
    if (auto meta = ws::load_or_seed_workspace_meta(app); !meta) co_return Err(meta.error());
    if (auto checked = ws::require_workspace_meta(app, id); !checked)
        co_return Err(checked.error());
    // Read once, before anything is deleted; it later decides both last_active and whether the
    // windows are closed.
    const bool active = app.state<state::workspace_state::WorkspaceState>()->active().id == id;

    const auto& paths = *app.state<infra::persistence::AppPaths>();
    // The file name only serves to reach the folder: parent_path() below is what gets deleted.
    auto file = paths.workspace_file_path(id, "workspace.json");
    if (!file) co_return Err(std::move(file).error());
    const auto folder = file->parent_path();
    std::error_code ec;
    // A folder that is not there leaves ec clear, so a listed workspace without files resets
    // successfully.
    if (path_exists(folder)) fs::remove_all(folder, ec);
    if (ec)
        co_return Err(workspace_error("Failed to reset workspace '" + id + "': " + os_text(ec)));

    auto& meta = *app.state<state::workspace_state::WorkspaceMetaState>();
    // The list is changed in a local value and handed over through persist_workspace_meta.
    // last_active is touched only for the active workspace, so resetting another one leaves it as
    // it was.
    auto value = ws::meta_with_added_workspace(meta.read(), id);
    if (active) value.last_active = id;
    if (auto written = ws::persist_workspace_meta(paths, meta, std::move(value)); !written)
        co_return Err(written.error());
    if (!active) co_return WorkspaceSummaryDto{.workspace_id = id, .is_active = false};
    co_return co_await ws::close_workspace_windows(app, id);
}

asio::awaitable<Result<WorkspaceSummaryDto>> reset_all_workspaces(AppHandle app) {
    auto gate = co_await app.state<state::workspace_state::WorkspaceChangeGate>()->hold_exclusive();
    const auto& paths = *app.state<infra::persistence::AppPaths>();
    auto meta_file = ws::workspace_meta_file_path(paths);
    if (!meta_file) co_return Err(std::move(meta_file).error());
    const fs::path workspaces = meta_file->parent_path();
    fs::path backup = workspaces;
    // Appends to the name without a separator: "/data/workspaces" gives
    // "/data/workspaces.reset_backup", a sibling. A backup inside the folder could not take that
    // folder's place in the rename below.
    backup += ".reset_backup";

    std::error_code ec;
    // A leftover backup has to go first, because renaming a folder onto one that is not empty
    // fails.
    if (path_exists(backup)) {
        fs::remove_all(backup, ec);
        if (ec)
            co_return Err(workspace_error("Failed to clear workspace reset backup '" +
                                          backup.string() + "': " + os_text(ec)));
    }
    if (path_exists(workspaces)) {
        // Moves the whole tree aside by name, without deleting files, so the steps that follow can
        // still be undone.
        fs::rename(workspaces, backup, ec);
        if (ec)
            co_return Err(workspace_error("Failed to stage workspace reset '" +
                                          workspaces.string() + "': " + os_text(ec)));
    }
    // From here until the list is written, a failure goes through restored_or, which tries to put
    // the old folder back.
    fs::create_directories(workspaces, ec);
    if (ec) {
        co_return Err(restored_or(
            workspaces, backup,
            workspace_error("Failed to recreate workspaces directory: " + os_text(ec))));
    }
    if (auto written = ws::persist_workspace_meta(
            paths, *app.state<state::workspace_state::WorkspaceMetaState>(),
            ws::default_workspace_meta());
        !written) {
        co_return Err(restored_or(workspaces, backup, written.error()));
    }
    // The new folder and list stand by now, so failing to delete the backup is only a warning; the
    // next reset of every workspace tries again at its start.
    if (path_exists(backup)) {
        fs::remove_all(backup, ec);
        if (ec) {
            OZ_LOG_WARN(kWorkspaceManagerLog,
                        "[workspace] Reset-all completed but failed to clean backup '{}': {}",
                        backup.string(), os_text(ec));
        }
    }
    co_return co_await ws::close_workspace_windows(app, "Classic");
}

}  // namespace ozmira_halvo::api::window_api
