// The active workspace of the running program: the id (and name) of the workspace whose windows
// are open. Every part that reads or writes per-workspace files asks it for the id.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

namespace ozmira_halvo::state::workspace_state {

// The built-in workspace: always listed, the default when nothing else is known.
inline constexpr std::string_view kClassicWorkspaceId = "Classic";

struct ActiveWorkspace {
    std::string id{kClassicWorkspaceId};
    std::string name{kClassicWorkspaceId};
    friend bool operator==(const ActiveWorkspace&, const ActiveWorkspace&) = default;
};

class WorkspaceState {
public:
    ActiveWorkspace active() const {
        std::shared_lock lock(mutex_);
        return active_;
    }
    void set_active(std::string id, std::string name) {
        std::unique_lock lock(mutex_);
        active_ = ActiveWorkspace{std::move(id), std::move(name)};
    }
    // The rename of the active workspace: its folder moved to `id`, its name stays.
    void replace_id(std::string id) {
        std::unique_lock lock(mutex_);
        active_.id = std::move(id);
    }

private:
    mutable std::shared_mutex mutex_;
    ActiveWorkspace active_;
};

}  // namespace ozmira_halvo::state::workspace_state
