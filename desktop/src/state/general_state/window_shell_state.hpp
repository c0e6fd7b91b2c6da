// The window shell cache: the last shell snapshot (sidebar, menu, linked group) each window sent,
// per workspace id and window label. Several workspaces' entries may be held at once (a sign-in
// installs its workspace's file without emptying the cache); readers use the active workspace's.
// Behind the async kit's read-write lock, so the commands and the workspace switch wait for it
// without blocking a runtime thread.
#pragma once

#include <map>
#include <string>

#include "dtos/window_dtos/window_shell_dto.hpp"
#include "ozmira_shared/async/rwlock.hpp"

namespace ozmira_halvo::state::general_state {

// window label -> that window's latest shell snapshot
using ShellSnapshots = std::map<std::string, dtos::window_dtos::WindowShellSnapshotDto>;
// workspace id -> its windows' snapshots
using WorkspaceShellSnapshots = std::map<std::string, ShellSnapshots>;

class WindowShellState {
public:
    ozmira_shared::async::RwLock<WorkspaceShellSnapshots>& cache() { return cache_; }

private:
    ozmira_shared::async::RwLock<WorkspaceShellSnapshots> cache_;
};

}  // namespace ozmira_halvo::state::general_state
