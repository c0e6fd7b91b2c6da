/*
 * Moves window shell snapshots between the in-memory cache, keyed by workspace id and then by
 * label, and one file per workspace. Writing copies the workspace's snapshots out of the cache,
 * drops the excluded windows and saves the rest, either on the blocking pool or on the calling
 * thread. Opening reads the file on the pool, converts it and replaces the workspace's cache entry
 * as a whole. The workspace id is read once at the start of a write, so the copy and the file path
 * belong to the same workspace.
 */
#include "services/window_services/window_shell_manager.hpp"

#include <utility>

#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/window_services/window_cache_read.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::window_services {

namespace asio = boost::asio;
namespace pdtos = infra::persistence::dtos;
using dtos::window_dtos::WindowShellSnapshotDto;
using ozmira_shared::Err;
using ozmira_shared::Result;
using platform::shell::AppHandle;
using state::general_state::ShellSnapshots;
using state::general_state::WindowShellState;

namespace {

// Copies member by member between the cached and the stored type, as cached_snapshot does the
// other way round. A member added to the snapshots has to be added to both, or its value is lost
// on the way to or from the file.
pdtos::LayoutShellSnapshot stored_snapshot(const WindowShellSnapshotDto& snapshot) {
    return {.active_menu = snapshot.active_menu,
            .collapsed = snapshot.collapsed,
            .show_sidebar = snapshot.show_sidebar,
            .linked_group_id = snapshot.linked_group_id};
}

WindowShellSnapshotDto cached_snapshot(const pdtos::LayoutShellSnapshot& snapshot) {
    return {.active_menu = snapshot.active_menu,
            .collapsed = snapshot.collapsed,
            .show_sidebar = snapshot.show_sidebar,
            .linked_group_id = snapshot.linked_group_id};
}

}  // namespace

WindowShellSnapshotDto normalize_shell_snapshot(WindowShellSnapshotDto snapshot) {
    if (snapshot.linked_group_id) {
        // An id of "  g1 " becomes "g1", and one of spaces alone becomes none, so later code does
        // not meet an id that is present but blank.
        const auto trimmed =
            ozmira_shared::utils::white_space::trim_white_space(*snapshot.linked_group_id);
        if (trimmed.empty())
            snapshot.linked_group_id.reset();
        else
            snapshot.linked_group_id = std::string(trimmed);
    }
    return snapshot;
}

ShellSnapshots shell_snapshots_without(ShellSnapshots snapshots,
                                       const state::AppRuntime::LabelSet& excluded) {
    // The iterator moves on in one place per turn: erase returns the element after the removed
    // one, and an extra increment there would skip it.
    for (auto it = snapshots.begin(); it != snapshots.end();) {
        if (excluded.contains(it->first))
            it = snapshots.erase(it);
        else
            ++it;
    }
    return snapshots;
}

namespace {

ShellSnapshots snapshots_of(const state::general_state::WorkspaceShellSnapshots& cache,
                            const std::string& id) {
    auto found = cache.find(id);
    // A workspace without a cache entry gives an empty set, which the writer treats as nothing to
    // write and not as an error.
    return found == cache.end() ? ShellSnapshots{} : found->second;
}

// Writes the kept snapshots as workspace `id`'s file; nothing to write is success, logged.
// Blocking.
Result<void> write_window_shell_file(const infra::persistence::AppPaths& paths,
                                     const std::string& id, const ShellSnapshots& kept) {
    if (kept.empty()) {
        OZ_LOG_INFO(kWindowShellManagerLog, "[WindowShellCache] 💽 Cache empty — skipping flush.");
        return {};
    }
    pdtos::AllWindowsWindowShellLayoutFile file;
    file.workspace_id = id;
    // The label is stored twice, as the key and inside the layout; both come from the same cache
    // key.
    for (const auto& [label, snapshot] : kept)
        file.window_shell_layouts.emplace(
            label, pdtos::WindowShellLayout{label, stored_snapshot(snapshot)});
    file.timestamps = pdtos::Timestamps::now();
    auto path = paths.window_shell_file_path(id);
    if (!path) return Err(std::move(path).error());
    return infra::persistence::save_json(*path, file);
}

}  // namespace

asio::awaitable<Result<void>> WindowShellManager::persist(AppHandle app) {
    // Fixed before the first wait, so a workspace switch during the write does not send these
    // snapshots to another workspace's file.
    std::string id = app.state<state::workspace_state::WorkspaceState>()->active().id;
    co_return co_await persist_workspace(std::move(app), std::move(id));
}

asio::awaitable<Result<void>> WindowShellManager::persist_workspace(AppHandle app, std::string id) {
    // Copied under the registry's own lock, never together with the cache's.
    const auto excluded = app.state<state::AppRuntime>()->workspace_excluded_windows();
    ShellSnapshots copy;
    {
        auto cache = co_await app.state<WindowShellState>()->cache().read();
        copy = snapshots_of(*cache, id);
    }
    // Named before the co_await: g++ 12 copies a lambda temporary of a co_await expression byte
    // by byte, and the snapshots it holds would be freed twice.
    auto write = [paths = app.state<infra::persistence::AppPaths>(), id,
                  kept = shell_snapshots_without(std::move(copy), excluded)]() {
        return write_window_shell_file(*paths, id, kept);
    };
    // Two results are nested here. The outer one tells whether the pool ran the job, and its
    // failure is turned into PV0003; the inner one is the writer's own result and is returned
    // unchanged.
    auto written = co_await ozmira_shared::async::spawn_blocking(std::move(write));
    if (!written)
        co_return Err(
            ozmira_shared::error::api_error_with_detail("PV0003", written.error().detail));
    co_return std::move(*written);
}

Result<void> WindowShellManager::persist_blocking(const AppHandle& app) {
    const std::string id = app.state<state::workspace_state::WorkspaceState>()->active().id;
    const auto excluded = app.state<state::AppRuntime>()->workspace_excluded_windows();
    // The copy is made inside the callback, while the cache is locked. An empty result means the
    // lock was not obtained, which differs from a workspace without snapshots: that one gives an
    // empty copy and ends in success.
    auto copy = read_cache_blocking(app.state<WindowShellState>()->cache(),
                                    [&](const auto& cache) { return snapshots_of(cache, id); });
    if (!copy)
        return Err(ozmira_shared::error::api_error_with_detail(
            "PV0003", "the window shell cache stayed locked"));
    return write_window_shell_file(*app.state<infra::persistence::AppPaths>(), id,
                                   shell_snapshots_without(std::move(*copy), excluded));
}

Result<std::optional<pdtos::AllWindowsWindowShellLayoutFile>> load_workspace_window_shell_file(
    const AppHandle& app) {
    auto path = app.state<infra::persistence::AppPaths>()->window_shell_file_path(
        app.state<state::workspace_state::WorkspaceState>()->active().id);
    if (!path) return Err(std::move(path).error());
    return infra::persistence::load_json_or_backup<pdtos::AllWindowsWindowShellLayoutFile>(*path);
}

asio::awaitable<Result<void>> load_workspace_window_shell_state(
    AppHandle app, std::string opened_id, pdtos::AllWindowsWindowShellLayoutFile file) {
    if (file.workspace_id != opened_id) {
        // The folder decides, as for the workspace's window list.
        OZ_LOG_WARN(kWindowShellManagerLog,
                    "[WindowShellCache] Window shell file of '{}' names workspace '{}'; "
                    "installing it as '{}'.",
                    opened_id, file.workspace_id, opened_id);
    }
    // Built completely before the write lock is requested, so that the lock covers one assignment.
    // The assignment replaces the whole set: a label cached before but absent from the file is
    // gone afterwards.
    ShellSnapshots snapshots;
    for (const auto& [label, layout] : file.window_shell_layouts)
        snapshots.insert_or_assign(label, cached_snapshot(layout.snapshot));
    auto cache = co_await app.state<WindowShellState>()->cache().write();
    (*cache)[opened_id] = std::move(snapshots);
    co_return ozmira_shared::Ok;
}

asio::awaitable<Result<bool>> install_workspace_window_shells(AppHandle app) {
    // The load job asks for the active workspace itself, so the active workspace has to stay the
    // same until the load has finished; this id is the one the file is installed under.
    const std::string id = app.state<state::workspace_state::WorkspaceState>()->active().id;
    auto load = [app] { return load_workspace_window_shell_file(app); };
    auto loaded = co_await ozmira_shared::async::spawn_blocking(std::move(load));
    // Three layers are opened in turn: whether the pool ran the job, whether the load succeeded,
    // and whether there was a file. A missing file gives false and leaves the cache as it was, so
    // the caller decides whether to empty it.
    if (!loaded)
        co_return Err(ozmira_shared::error::api_error_with_detail("PV0005", loaded.error().detail));
    if (!*loaded) co_return Err(std::move(*loaded).error());
    if (!**loaded) co_return false;
    auto installed = co_await load_workspace_window_shell_state(app, id, std::move(***loaded));
    if (!installed) co_return Err(std::move(installed).error());
    co_return true;
}

asio::awaitable<void> clear_window_shell_state(AppHandle app) {
    auto cache = co_await app.state<WindowShellState>()->cache().write();
    cache->clear();
}

asio::awaitable<void> open_window_shells_at_sign_in(AppHandle app) {
    auto installed = co_await install_workspace_window_shells(app);
    // Only an installed file ends here. No file and a failed load both go on to the clearing, and
    // just the failure is logged, since a workspace without a file is an ordinary case.
    if (installed && *installed) co_return;
    if (!installed)
        OZ_LOG_WARN(kWindowShellManagerLog,
                    "[WindowShellCache] Window shell file cannot be read; windows start from "
                    "their defaults: {}",
                    installed.error().error_msg);
    co_await clear_window_shell_state(app);
}

}  // namespace ozmira_halvo::services::window_services
