/*
 * Keeps the saved workspace list, its copy in `WorkspaceMetaState` and the folders on disk in
 * step. The `meta_with_...` helpers and the normaliser are pure: they take a list by value and
 * hand back the changed one, touching neither file nor state. A load runs path, read, normalise,
 * folder scan, then hold; a change goes through `persist_workspace_meta`, which writes first and
 * replaces the state after. Nothing here holds a lock across a read and the following replace, so
 * callers must not run two changes at once.
 */
#include "services/window_services/workspace_manager.hpp"

#include <algorithm>
#include <set>

#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "platform/shell/fatal.hpp"
#include "services/window_services/workspace_common.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::window_services {
namespace fs = std::filesystem;
using infra::persistence::AppPaths;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using state::workspace_state::kClassicWorkspaceId;
using state::workspace_state::WorkspaceMetaState;
using workspace_detail::kWorkspaceManagerLog;
using workspace_detail::listed;
using workspace_detail::os_text;
using workspace_detail::workspace_error;

namespace {

// The loader's own report of a failure it returns; its callers only pass the error on.
void log_workspace_meta_failure(std::string_view what,
                                const ozmira_shared::error::ApiError& error) {
    OZ_LOG_WARN(kWorkspaceManagerLog, "⚠️ [workspace] {}: {}", what,
                ozmira_shared::error::to_debug_string(error));
}

// The loaded list held, and written back (with a backup) only when the file does not already hold
// its text: every workspace command loads the list first, a listing too, and a load that changes
// nothing must leave the file and its backups alone.
ozmira_shared::Result<void> hold_loaded_workspace_meta(const AppPaths& paths, const fs::path& path,
                                                       WorkspaceMetaState& state,
                                                       WorkspaceMetaFile value) {
    // A value that cannot be turned into text, a file that cannot be read and a text that differs
    // in as little as whitespace all fall through to the write below, which reports its own
    // failure.
    if (auto text = infra::persistence::pretty_json(value)) {
        auto held = infra::persistence::read_whole_file(path, infra::persistence::FollowLinks::no);
        if (held && *held == *text) {
            // The state is replaced even though the file is left alone, since it may still hold an
            // earlier list.
            state.replace(std::move(value));
            return Ok;
        }
    }
    return persist_workspace_meta(paths, state, std::move(value));
}

// `std::unique` drops only neighbouring equals, so the sort has to come first.
void sort_unique(std::vector<std::string>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

WorkspaceMetaFile default_workspace_meta() {
    return WorkspaceMetaFile{std::string(kClassicWorkspaceId), {std::string(kClassicWorkspaceId)}};
}

// Example: ["b", "a", "b"] without a last-active id becomes ["Classic", "a", "b"] with "Classic"
// last active; the capital C sorts before lower-case letters. A last-active id that is present is
// kept even when the list does not name it.
WorkspaceMetaFile normalize_workspace_meta(WorkspaceMetaFile value) {
    const std::string classic(kClassicWorkspaceId);
    if (std::find(value.available.begin(), value.available.end(), classic) ==
        value.available.end()) {
        value.available.push_back(classic);
    }
    sort_unique(value.available);
    if (!value.last_active) value.last_active = classic;
    return value;
}

WorkspaceMetaFile meta_with_added_workspace(WorkspaceMetaFile value, const std::string& id) {
    value = normalize_workspace_meta(std::move(value));
    if (!listed(value.available, id)) value.available.push_back(id);
    sort_unique(value.available);
    return value;
}

// The normalising comes before the erase, so passing the classic id would return a list without
// it; callers must keep that id out.
WorkspaceMetaFile meta_without_workspace(WorkspaceMetaFile value, const std::string& id) {
    value = normalize_workspace_meta(std::move(value));
    std::erase(value.available, id);
    if (value.last_active == id) value.last_active = std::string(kClassicWorkspaceId);
    return value;
}

// Example: renaming "a" to "z" in ["Classic", "a", "b"] gives ["Classic", "z", "b"]. If "z" was
// listed already it now stands twice, until the next normalising removes the double.
WorkspaceMetaFile meta_with_renamed_workspace(WorkspaceMetaFile value, const std::string& old_id,
                                              const std::string& new_id) {
    value = normalize_workspace_meta(std::move(value));
    bool replaced = false;
    for (auto& id : value.available) {
        if (id != old_id) continue;
        id = new_id;
        replaced = true;
    }
    if (!replaced && !listed(value.available, new_id)) value.available.push_back(new_id);
    if (value.last_active == old_id) value.last_active = new_id;
    return value;
}

ozmira_shared::Result<fs::path> workspace_meta_file_path(
    const infra::persistence::AppPaths& paths) {
    auto folder = paths.user_scoped_path("workspaces");
    if (!folder) return folder;
    // The loader scans this path's parent for workspace folders, so the file has to sit directly
    // inside "workspaces".
    return *folder / "meta.json";
}

// Ids are added here, never taken out: a listed id stays listed when its folder is missing, or was
// empty and has just been deleted. Example: list ["Classic"], a filled folder "b" and an empty
// folder "a" give ["Classic", "b"], and "a" is gone from disk.
ozmira_shared::Result<WorkspaceMetaFile> cleanup_orphan_workspaces(
    const fs::path& workspaces_folder, WorkspaceMetaFile value) {
    value = normalize_workspace_meta(std::move(value));
    std::error_code ec;
    // A check that fails also counts as "not there" and leaves the list as normalised, without an
    // error.
    if (!fs::exists(workspaces_folder, ec)) return value;
    fs::directory_iterator listing(workspaces_folder, ec);
    if (ec)
        return Err(workspace_error("Failed to enumerate workspace root '" +
                                   workspaces_folder.string() + "': " + os_text(ec)));
    std::vector<std::string> found;
    for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (ec)
            return Err(workspace_error("Failed to inspect workspace entry under '" +
                                       workspaces_folder.string() + "': " + os_text(ec)));
        const auto& entry = *listing;
        // Kept apart from `ec`, which carries the result of the iteration itself to the check
        // after the loop.
        std::error_code type_error;
        // Plain files such as "meta.json" are passed over, and so is an entry whose type cannot be
        // read.
        if (!entry.is_directory(type_error) || entry.path().filename() == "backup") continue;
        auto empty = inspect_workspace_dir(entry.path());
        // Stops the whole scan; empty folders deleted before this point stay deleted.
        if (!empty) return Err(std::move(empty).error());
        if (*empty) {
            // Removing an empty folder only: one that gained an entry meanwhile stays.
            if (!fs::remove(entry.path(), type_error) || type_error) {
                return Err(workspace_error("Failed to remove empty orphan workspace directory '" +
                                           entry.path().string() + "': " + os_text(type_error)));
            }
            continue;
        }
        found.push_back(entry.path().filename().string());
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it can run. Without this test a listing cut short would pass as complete.
    if (ec)
        return Err(workspace_error("Failed to inspect workspace entry under '" +
                                   workspaces_folder.string() + "': " + os_text(ec)));
    sort_unique(found);
    for (auto& id : found) {
        if (std::find(value.available.begin(), value.available.end(), id) == value.available.end())
            value.available.push_back(id);
    }
    sort_unique(value.available);
    return value;
}

ozmira_shared::Result<void> persist_workspace_meta(const infra::persistence::AppPaths& paths,
                                                   WorkspaceMetaState& state,
                                                   WorkspaceMetaFile value) {
    auto path = workspace_meta_file_path(paths);
    if (!path) return Err(std::move(path).error());
    // The state is untouched when the save fails, so memory does not run ahead of the disk.
    if (auto saved = infra::persistence::save_with_backup(*path, value); !saved) return saved;
    state.replace(std::move(value));
    return Ok;
}

ozmira_shared::Result<void> persist_meta_with_active(const AppPaths& paths,
                                                     WorkspaceMetaState& state,
                                                     const std::string& id) {
    auto value = normalize_workspace_meta(state.read());
    value.last_active = id;
    return persist_workspace_meta(paths, state, std::move(value));
}

ozmira_shared::Result<bool> inspect_workspace_dir(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) {
        return Err(workspace_error("Failed to inspect workspace directory '" + folder.string() +
                                   "': " + os_text(ec)));
    }
    // A default-constructed iterator is the end, so equality means there was no first entry.
    // Hidden files count as content.
    return listing == fs::directory_iterator();
}

ozmira_shared::Result<void> load_or_seed_workspace_meta(const infra::persistence::AppPaths& paths,
                                                        WorkspaceMetaState& state) {
    auto path = workspace_meta_file_path(paths);
    if (!path) {
        log_workspace_meta_failure("Failed to locate metadata", path.error());
        return Err(std::move(path).error());
    }
    if (!path->has_parent_path())
        platform::shell::fatal("workspace meta repo path should have a parent directory");
    // Three outcomes: an error, nothing stored, or a list.
    auto loaded = infra::persistence::load_json_or_backup<WorkspaceMetaFile>(*path);
    if (!loaded) {
        OZ_LOG_WARN(kWorkspaceManagerLog, "⚠️ [workspace] Failed to load metadata: {}",
                    ozmira_shared::error::to_display_string(loaded.error()));
        // Nothing is seeded or written here, so a list that could not be read is not overwritten
        // by the default.
        return Ok;
    }
    const bool seeded = !*loaded;
    WorkspaceMetaFile value =
        normalize_workspace_meta(seeded ? default_workspace_meta() : std::move(**loaded));
    // `value` is passed as a copy, because the failure branch below still needs the list as it was
    // before the scan.
    auto reconciled = cleanup_orphan_workspaces(path->parent_path(), value);
    if (!reconciled) {
        // A folder that cannot be listed or removed must not cost the user the list itself: the
        // list is held (and written) as read, without the folders, and the next load reconciles.
        log_workspace_meta_failure("Failed to reconcile workspace folders", reconciled.error());
        // Again a copy: if the write fails too, the list is still put into the state, and the
        // folder error is the one returned.
        if (auto persisted = hold_loaded_workspace_meta(paths, *path, state, value); !persisted) {
            log_workspace_meta_failure("Failed to persist metadata", persisted.error());
            state.replace(std::move(value));
        }
        return Err(std::move(reconciled).error());
    }
    // Unlike the branch above, a failed write here leaves the state with its former list.
    if (auto persisted = hold_loaded_workspace_meta(paths, *path, state, std::move(*reconciled));
        !persisted) {
        log_workspace_meta_failure("Failed to persist metadata", persisted.error());
        return persisted;
    }
    if (seeded) {
        OZ_LOG_WARN(kWorkspaceManagerLog,
                    "[workspace] No workspace metadata found, seeding default.");
    } else {
        // Read back from the state, as `reconciled` has been moved from.
        const auto held = state.read();
        std::string last_active;
        ozmira_shared::utils::text::append_debug_optional(last_active, held.last_active);
        OZ_LOG_INFO(kWorkspaceManagerLog,
                    "[workspace] Loaded metadata ({} available, last active: {})",
                    held.available.size(), last_active);
    }
    return Ok;
}

ozmira_shared::Result<void> load_or_seed_workspace_meta(const platform::shell::AppHandle& app) {
    auto paths = app.try_state<infra::persistence::AppPaths>();
    auto state = app.try_state<WorkspaceMetaState>();
    // Does nothing and reports success while either state is not yet managed by the app.
    if (!paths || !state) return Ok;
    return load_or_seed_workspace_meta(*paths, *state);
}

}  // namespace ozmira_halvo::services::window_services
