// The window shells of the active workspace: the snapshots the windows send, normalised into the
// cache (state/general_state/window_shell_state), written to the workspace's "window_shell.json"
// and installed from it when a workspace is opened.
//
// Windows opened outside the workspace (`persistWorkspace` false) are never written, even when
// the cache still holds a snapshot they sent before. A destroyed window's snapshot stays cached
// and is written again until the next switch empties the cache. An empty result writes nothing,
// so a workspace's file is never emptied by a persist that found no window.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "dtos/window_dtos/window_shell_dto.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/app_runtime.hpp"
#include "state/general_state/window_shell_state.hpp"

namespace ozmira_halvo::services::window_services {

inline constexpr std::string_view kWindowShellManagerLog =
    "ozmira_halvo::services::window_services::window_shell_manager";

// The snapshot as cached: the linked group id trimmed of Unicode white space, none when nothing
// remains; the other members unchanged.
dtos::window_dtos::WindowShellSnapshotDto normalize_shell_snapshot(
    dtos::window_dtos::WindowShellSnapshotDto snapshot);

// The snapshots whose label is not in `excluded`.
state::general_state::ShellSnapshots shell_snapshots_without(
    state::general_state::ShellSnapshots snapshots, const state::AppRuntime::LabelSet& excluded);

class WindowShellManager {
public:
    // Writes the active workspace's cached snapshots, less the excluded windows, to its
    // "window_shell.json" (atomically: a cut write leaves the old file). Nothing to write is
    // success, logged, with the file left as it was. The store's error otherwise; the cache is
    // never changed. The cache's lock is released before the file is written.
    static boost::asio::awaitable<ozmira_shared::Result<void>> persist(
        platform::shell::AppHandle app);
    // The same for workspace `id`, active or not: a command that read the id at its start writes
    // the file of the workspace it changed.
    static boost::asio::awaitable<ozmira_shared::Result<void>> persist_workspace(
        platform::shell::AppHandle app, std::string id);
    // The same on the calling thread, for the shut-down's blocking cache writes; PV0003 when the
    // cache stays locked for two seconds.
    static ozmira_shared::Result<void> persist_blocking(const platform::shell::AppHandle& app);
};

// The active workspace's "window_shell.json" (or its newest sound backup); none when it has none.
ozmira_shared::Result<std::optional<infra::persistence::dtos::AllWindowsWindowShellLayoutFile>>
load_workspace_window_shell_file(const platform::shell::AppHandle& app);

// Replaces the cached snapshots of `opened_id` (the workspace whose folder the file came from)
// by the file's. A file naming another workspace (a folder copied by hand) is installed under
// `opened_id`, with a warning, so that its next write stays in its own folder. Its callers (the
// sign-in's start-up, a switch) fail with an install's error, should one ever have any.
boost::asio::awaitable<ozmira_shared::Result<void>> load_workspace_window_shell_state(
    platform::shell::AppHandle app, std::string opened_id,
    infra::persistence::dtos::AllWindowsWindowShellLayoutFile file);

// The load and the install together, for the workspace just opened (its id is the active one):
// whether it had a file (nothing installed when not); the load's error otherwise (the cache
// unchanged).
boost::asio::awaitable<ozmira_shared::Result<bool>> install_workspace_window_shells(
    platform::shell::AppHandle app);

// Empties the whole cache, every workspace's snapshots: a switch or a sign-in into a workspace
// without a file starts from the windows' defaults, never from what another workspace or another
// user left in memory.
boost::asio::awaitable<void> clear_window_shell_state(platform::shell::AppHandle app);

// The sign-in's step: the opened workspace's file installed, or, when it has none or it cannot be
// read (logged), the cache emptied.
boost::asio::awaitable<void> open_window_shells_at_sign_in(platform::shell::AppHandle app);

}  // namespace ozmira_halvo::services::window_services
