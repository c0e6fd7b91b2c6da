// Making a workspace current on screen (declared in workspace_manager.hpp): its caches from its
// files, the windows it does not restore closed, its stored windows reopened.
#include <boost/asio/awaitable.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "services/window_services/panel_transfer_service.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_market_data_cleanup.hpp"
#include "services/window_services/window_shell_manager.hpp"
#include "services/window_services/workspace_common.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::window_services {

namespace {

namespace pdtos = infra::persistence::dtos;
using ozmira_shared::Err;
using platform::shell::AppHandle;
using workspace_detail::kWorkspaceManagerLog;

// A blocking job's failure to run as the error of the step it stood for.
template <class T>
ozmira_shared::Result<T> joined(
    ozmira_shared::Result<ozmira_shared::Result<T>, ozmira_shared::async::JoinError> ran) {
    if (!ran) return Err(ozmira_shared::error::api_error_with_detail("WN0001", ran.error().detail));
    return std::move(*ran);
}

boost::asio::awaitable<ozmira_shared::Result<void>> install_dockview(
    const AppHandle& app, const std::string& id,
    const std::optional<pdtos::AllWindowsDockviewLayoutFile>& file) {
    if (file) {
        auto installs = app.state<WorkspaceCacheInstalls>();
        co_return co_await installs->hydrate_dockview(app, id, *file);
    }
    auto cache = co_await app.state<state::general_state::DockviewState>()->cache().write();
    cache->clear();
    co_return ozmira_shared::Ok;
}

boost::asio::awaitable<ozmira_shared::Result<std::optional<pdtos::PanelsStateFile>>>
install_panel_state(const AppHandle& app) {
    auto installs = app.state<WorkspaceCacheInstalls>();
    auto file = co_await installs->load_panel_state(app);
    if (!file) co_return file;
    if (!*file) {
        auto tables = co_await app.state<state::general_state::PanelStateCache>()->tables().write();
        tables->clear();
    }
    co_return file;
}

boost::asio::awaitable<ozmira_shared::Result<std::optional<pdtos::AllWindowsWindowShellLayoutFile>>>
install_window_shells(const AppHandle& app, const std::string& id) {
    auto file = load_workspace_window_shell_file(app);
    if (!file) co_return file;
    if (*file) {
        if (auto installed = co_await load_workspace_window_shell_state(app, id, **file);
            !installed)
            co_return Err(std::move(installed).error());
    } else {
        co_await clear_window_shell_state(app);
    }
    co_return file;
}

boost::asio::awaitable<ozmira_shared::Result<void>> install_linked_windows(const AppHandle& app,
                                                                           const std::string& id) {
    auto file = load_workspace_linked_window_file(app);
    if (!file) co_return Err(std::move(file).error());
    if (*file) {
        if (auto installed =
                co_await load_workspace_linked_window_state(app, id, std::move(**file));
            !installed)
            co_return Err(std::move(installed).error());
    } else {
        co_await reset_linked_window_state(app);
    }
    co_return ozmira_shared::Ok;
}

// The market data and cached panel state of a window whose close the shell accepted, awaited one
// after the other. An entry left fenced (a domain that failed) keeps the window from taking new
// ownership under that generation.
boost::asio::awaitable<void> release_closed_window(const AppHandle& app, const std::string& label,
                                                   std::uint64_t generation) {
    WindowMarketDataCleanup::Cleanup cleanup;
    if (auto slot = app.try_state<WindowMarketDataCleanup>()) cleanup = slot->cleanup();
    if (cleanup) {
        (void)co_await cleanup(app, label, generation);
    } else {
        (void)app.state<state::AppRuntime>()->clear_window(label, generation);
    }
    auto installs = app.state<WorkspaceCacheInstalls>();
    co_await installs->clear_window_panel_state(app, label);
}

boost::asio::awaitable<void> close_window_left_behind(const AppHandle& app,
                                                      const std::string& label) {
    auto runtime = app.state<state::AppRuntime>();
    const auto token = runtime->live_window_generation(label);
    runtime->note_closing_window(label);
    // The shell's close request runs the close handler on its main thread; this task does not
    // wait there for the window to be gone.
    auto close = [app, label] { return app.shell().close(label); };
    auto ran = co_await ozmira_shared::async::spawn_blocking(std::move(close));
    std::string refusal;
    if (!ran) {
        refusal = ran.error().detail;
    } else if (!*ran) {
        refusal = ozmira_shared::error::cause_display_text(ran->error());
    }
    if (!refusal.empty()) {
        runtime->clear_closing_window(label);
        if (token) (void)runtime->cancel_window_closing(label, *token);
        OZ_LOG_WARN(kWorkspaceManagerLog,
                    "[workspace] retained market-data ownership because closing '{}' failed: {}",
                    label, refusal);
        co_return;
    }
    const auto fenced = runtime->mark_window_closing(label);
    if (!fenced) {
        OZ_LOG_ERROR(kWorkspaceManagerLog,
                     "[workspace] accepted close for '{}' without a lifecycle token", label);
        co_return;
    }
    co_await release_closed_window(app, label, *fenced);
}

}  // namespace

boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::WorkspaceSummaryDto>>
close_workspace_windows(AppHandle app, std::string id) {
    // Each blocking job is named before its wait: g++ 12 destroys a lambda temporary of a
    // co_await expression twice.
    auto load = [app, id] { return load_workspace_file(app, id); };
    auto loaded = joined(co_await ozmira_shared::async::spawn_blocking(std::move(load)));
    if (!loaded) co_return Err(std::move(loaded).error());
    WorkspaceFile workspace = std::move(*loaded);
    // The caches are installed under the folder opened, which the loader made the active id.
    const std::string opened = app.state<state::workspace_state::WorkspaceState>()->active().id;

    auto dockview_file = load_workspace_dockview_file(app);
    if (!dockview_file) co_return Err(std::move(dockview_file).error());
    settle_restored_workspace(workspace, *dockview_file);
    if (auto installed = co_await install_dockview(app, opened, *dockview_file); !installed)
        co_return Err(std::move(installed).error());
    auto panels_file = co_await install_panel_state(app);
    if (!panels_file) co_return Err(std::move(panels_file).error());
    auto shells_file = co_await install_window_shells(app, opened);
    if (!shells_file) co_return Err(std::move(shells_file).error());
    if (auto installed = co_await install_linked_windows(app, opened); !installed)
        co_return Err(std::move(installed).error());

    std::vector<const pdtos::WindowFile*> restore;
    std::set<std::string, std::less<>> restore_labels;
    for (const auto& window : workspace.windows) {
        if (!window.persist_workspace) continue;
        restore.push_back(&window);
        restore_labels.insert(window.label);
    }

    auto list = [app] { return app.shell().window_labels(); };
    auto listed = co_await ozmira_shared::async::spawn_blocking(std::move(list));
    if (!listed)
        co_return Err(ozmira_shared::error::api_error_with_detail("WN0001", listed.error().detail));
    for (const auto& label : *listed) {
        if (label == "main" || label == "login") continue;
        if (!restore_labels.empty() && restore_labels.contains(label)) continue;
        co_await close_window_left_behind(app, label);
    }

    const std::set<std::string, std::less<>> open_before(listed->begin(), listed->end());
    for (const auto* window : restore) {
        if (window->label == "main") continue;
        // Built anew from the files, as at a sign-in: the identities its earlier copy left dead
        // when the switch away closed it would refuse every state write of its page.
        if (!open_before.contains(window->label))
            forget_window_panel_identities(app, opened, window->label);
        auto context = stored_window_context(window->label, workspace, *dockview_file, *panels_file,
                                             *shells_file);
        // A window left open (or the Login window) keeps its page: the factory changes nothing
        // for a label that has a window.
        auto open = [app, record = *window, context = std::move(context)] {
            return open_app_window(app, record, record.label, record.url, context);
        };
        auto opened_window = joined(co_await ozmira_shared::async::spawn_blocking(std::move(open)));
        if (!opened_window) co_return Err(std::move(opened_window).error());
    }
    co_return dtos::window_dtos::WorkspaceSummaryDto{.workspace_id = id, .is_active = true};
}

}  // namespace ozmira_halvo::services::window_services
