/*
 * Reads and updates the cached shell snapshots, kept per workspace id and then per window label
 * behind a read/write lock. Both commands ask AppRuntime whether the label is persisted: a read of
 * one that is not answers nothing, and an update drops its entry instead of storing it. The update
 * changes the cache alone and starts no file write.
 */
#include "api/window_api/window_shell_api.hpp"

#include <string>
#include <utility>

#include "ozmira_shared/codec/debug.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/window_services/window_shell_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/general_state/window_shell_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::api::window_api {

namespace asio = boost::asio;
using dtos::window_dtos::WindowShellSnapshotDto;
using state::general_state::WindowShellState;

asio::awaitable<std::optional<WindowShellSnapshotDto>> get_current_window_shell_state(
    platform::shell::AppHandle app, dtos::window_dtos::WindowLabelRequest req) {
    std::optional<WindowShellSnapshotDto> answer;
    if (app.state<state::AppRuntime>()->is_workspace_persisted(req.window_label)) {
        const std::string id = app.state<state::workspace_state::WorkspaceState>()->active().id;
        // Released at the end of this block, before the log line is built; the answer is a copy.
        auto cache = co_await app.state<WindowShellState>()->cache().read();
        if (auto workspace = cache->find(id); workspace != cache->end()) {
            if (auto found = workspace->second.find(req.window_label);
                found != workspace->second.end())
                answer = found->second;
        }
    }
    // Through the log writer: a line of its own on standard output would cut into its lines.
    OZ_LOG_DEBUG(kWindowShellApiLog, "[WindowShellCache] 🪟 Retrieved snapshot for window {}: {}",
                 req.window_label,
                 answer ? ozmira_shared::codec::debug_text(*answer) : std::string("None"));
    co_return answer;
}

asio::awaitable<void> update_window_shell_state(platform::shell::AppHandle app,
                                                dtos::window_dtos::UpdateWindowShellStateReq req) {
    const std::string active = app.state<state::workspace_state::WorkspaceState>()->active().id;
    // An update sent before a workspace switch can arrive after it, and is dropped so that it
    // changes no entry of a workspace that is no longer active.
    if (req.workspace_id != active) {
        OZ_LOG_INFO(kWindowShellApiLog,
                    "[WindowShellCache] ignored stale shell update for window '{}' from "
                    "workspace '{}' while '{}' is active",
                    req.window_label, req.workspace_id, active);
        co_return;
    }
    if (!app.state<state::AppRuntime>()->is_workspace_persisted(req.window_label)) {
        auto cache = co_await app.state<WindowShellState>()->cache().write();
        // Looked up with find, so that a removal adds no empty workspace entry.
        if (auto workspace = cache->find(req.workspace_id); workspace != cache->end())
            workspace->second.erase(req.window_label);
        co_return;
    }
    // Normalized before the write lock is awaited, so the lock covers the insertion alone.
    auto snapshot = services::window_services::normalize_shell_snapshot(std::move(req.snapshot));
    // A later update replaces the earlier snapshot under the same label.
    auto cache = co_await app.state<WindowShellState>()->cache().write();
    (*cache)[req.workspace_id].insert_or_assign(std::move(req.window_label), std::move(snapshot));
}

}  // namespace ozmira_halvo::api::window_api
