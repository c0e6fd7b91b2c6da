// The flush of the workspace being left (declared in workspace_manager.hpp).
#include <boost/asio/awaitable.hpp>
#include <utility>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "services/window_services/window_shell_manager.hpp"
#include "services/window_services/workspace_manager.hpp"

namespace ozmira_halvo::services::window_services {

boost::asio::awaitable<ozmira_shared::Result<void>> persist_workspace_caches(
    platform::shell::AppHandle app) {
    // Each step reads the active workspace itself and copies its cache under that cache's lock
    // alone; nothing is held from one step to the next.
    const auto writes = app.state<WorkspaceFlushWrites>();
    if (auto written = co_await writes->dockview(app); !written) co_return written;
    if (auto written = co_await writes->panel_state(app); !written) co_return written;
    if (auto written = co_await WindowShellManager::persist(app); !written) co_return written;
    if (auto written = co_await app.state<LinkedWindowStateManager>()->persist(app); !written)
        co_return written;
    // The window list asks the shell for each window's geometry and writes two files: off the
    // runtime's threads.
    auto job = [app] { return persist_active_workspace(app); };
    auto written = co_await ozmira_shared::async::spawn_blocking(std::move(job));
    if (!written)
        co_return ozmira_shared::Err(
            ozmira_shared::error::api_error_with_detail("PV0003", written.error().detail));
    co_return std::move(*written);
}

}  // namespace ozmira_halvo::services::window_services
