#include "services/window_services/workspace_manager.hpp"

#include <algorithm>
#include <set>

#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "platform/shell/fatal.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::window_services {
namespace fs = std::filesystem;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using state::workspace_state::kClassicWorkspaceId;
using state::workspace_state::WorkspaceMetaState;

namespace {

constexpr std::string_view kWorkspaceManagerLog =
    "ozmira_halvo::services::window_services::workspace_manager";

ozmira_shared::error::ApiError workspace_error(std::string message) {
    return ozmira_shared::error::api_error_from_code("WN0001").with_message(message);
}

std::string os_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The loader's own report of a failure it returns; its callers only pass the error on.
void log_workspace_meta_failure(std::string_view what,
                                const ozmira_shared::error::ApiError& error) {
    OZ_LOG_WARN(kWorkspaceManagerLog, "⚠️ [workspace] {}: {}", what,
                ozmira_shared::error::to_debug_string(error));
}

void sort_unique(std::vector<std::string>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

WorkspaceMetaFile default_workspace_meta() {
    return WorkspaceMetaFile{std::string(kClassicWorkspaceId), {std::string(kClassicWorkspaceId)}};
}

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

ozmira_shared::Result<fs::path> workspace_meta_file_path(
    const infra::persistence::AppPaths& paths) {
    auto folder = paths.user_scoped_path("workspaces");
    if (!folder) return folder;
    return *folder / "meta.json";
}

ozmira_shared::Result<WorkspaceMetaFile> cleanup_orphan_workspaces(
    const fs::path& workspaces_folder, WorkspaceMetaFile value) {
    value = normalize_workspace_meta(std::move(value));
    std::error_code ec;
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
        std::error_code type_error;
        if (!entry.is_directory(type_error) || entry.path().filename() == "backup") continue;
        fs::directory_iterator inside(entry.path(), type_error);
        if (type_error) {
            return Err(workspace_error("Failed to inspect workspace directory '" +
                                       entry.path().string() + "': " + os_text(type_error)));
        }
        if (inside == fs::directory_iterator()) {
            // Removing an empty folder only: one that gained an entry meanwhile stays.
            if (!fs::remove(entry.path(), type_error) || type_error) {
                return Err(workspace_error("Failed to remove empty orphan workspace directory '" +
                                           entry.path().string() + "': " + os_text(type_error)));
            }
            continue;
        }
        found.push_back(entry.path().filename().string());
    }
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
    if (auto saved = infra::persistence::save_with_backup(*path, value); !saved) return saved;
    state.replace(std::move(value));
    return Ok;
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
    auto loaded = infra::persistence::load_json_or_backup<WorkspaceMetaFile>(*path);
    if (!loaded) {
        OZ_LOG_WARN(kWorkspaceManagerLog, "⚠️ [workspace] Failed to load metadata: {}",
                    ozmira_shared::error::to_display_string(loaded.error()));
        return Ok;
    }
    const bool seeded = !*loaded;
    WorkspaceMetaFile value =
        normalize_workspace_meta(seeded ? default_workspace_meta() : std::move(**loaded));
    auto reconciled = cleanup_orphan_workspaces(path->parent_path(), value);
    if (!reconciled) {
        // A folder that cannot be listed or removed must not cost the user the list itself: the
        // list is held (and written) as read, without the folders, and the next load reconciles.
        log_workspace_meta_failure("Failed to reconcile workspace folders", reconciled.error());
        if (auto persisted = persist_workspace_meta(paths, state, value); !persisted) {
            log_workspace_meta_failure("Failed to persist metadata", persisted.error());
            state.replace(std::move(value));
        }
        return Err(std::move(reconciled).error());
    }
    if (auto persisted = persist_workspace_meta(paths, state, std::move(*reconciled)); !persisted) {
        log_workspace_meta_failure("Failed to persist metadata", persisted.error());
        return persisted;
    }
    if (seeded) {
        OZ_LOG_WARN(kWorkspaceManagerLog,
                    "[workspace] No workspace metadata found, seeding default.");
    } else {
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
    if (!paths || !state) return Ok;
    return load_or_seed_workspace_meta(*paths, *state);
}

}  // namespace ozmira_halvo::services::window_services
