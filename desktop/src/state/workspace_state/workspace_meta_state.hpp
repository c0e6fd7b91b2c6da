// The workspace list of the user in use: the workspace ids and the one that was active last, as
// last written to the user's "workspaces/meta.json". Starts empty.
#pragma once

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "infra/persistence/dtos/window_file.hpp"

namespace ozmira_halvo::state::workspace_state {

using infra::persistence::dtos::WorkspaceMetaFile;

class WorkspaceMetaState {
public:
    WorkspaceMetaFile read() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void replace(WorkspaceMetaFile value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }
    // Lists the id (in memory only) when no entry equals it.
    void ensure_available(const std::string& id) {
        std::unique_lock lock(mutex_);
        if (std::find(value_.available.begin(), value_.available.end(), id) ==
            value_.available.end()) {
            value_.available.push_back(id);
        }
    }

private:
    mutable std::shared_mutex mutex_;
    WorkspaceMetaFile value_;
};

}  // namespace ozmira_halvo::state::workspace_state
