// The start-up that follows a sign-in: the user's adapters, their product catalogues, the
// workspace's windows, and the rollback of all of it when the windows cannot be restored. Every
// wait is followed by a session check instead of a lock held across it, so a logout, an exit or a
// newer sign-in stops this one at its next check.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/config_services/adapter_startup_service.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/metadata_services/login_catalogue.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "services/window_services/panel_transfer_service.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_shell_manager.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/app_runtime_shell.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"

namespace ozmira_halvo::services::auth_services {

namespace {

constexpr std::string_view kStartupLog = "ozmira_halvo::services::auth_services::session_service";

using dtos::auth_dtos::ApplicationStartupProductsPhase;
using dtos::auth_dtos::UserSession;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::error::ApiError;

ApiError startup_unauthenticated() {
    return ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.unauthenticated");
}

bool startup_session_current(const platform::shell::AppHandle& app, const std::string& key) {
    return application_services::session_matches_user(app, key);
}

// The products stage: the catalogues of the instances marked to load on login and to load their
// products, one after the other, each only while its instance is connected; a catalogue that
// fails is reported and the sign-in goes on. Then the owner of the shared catalogue is settled.
boost::asio::awaitable<Result<void>> load_login_products(
    platform::shell::AppHandle app, const std::string& key,
    const config_services::LoginAdapterStartup& started,
    const std::optional<StartupProgressSink>& sink) {
    auto steps_handle = app.try_state<metadata_services::LoginCatalogueSteps>();
    const auto steps = steps_handle ? *steps_handle : metadata_services::login_catalogue_steps();
    auto& progress = *started.progress;
    for (const auto& instance : started.instances) {
        if (instance.load_on_login != true || instance.load_products_on_login != true) continue;
        auto connected =
            steps.resolve_connected_instance(app, instance.adapter_type, instance.connection_id);
        if (!connected) continue;
        config_services::report_startup_products_phase(
            progress, {ApplicationStartupProductsPhase::loading, std::nullopt}, sink);
        auto report_source = [&progress, sink](std::string_view source) {
            config_services::report_startup_products_phase(
                progress, {ApplicationStartupProductsPhase::loading, std::string(source)}, sink);
        };
        auto preload = steps.preload_products(app, std::move(*connected), key, report_source);
        auto outcome = co_await std::move(preload);
        if (!startup_session_current(app, key)) co_return Err(startup_unauthenticated());
        auto phase = ApplicationStartupProductsPhase::failed;
        if (!outcome) {
            lib::logging::log_fields(lib::logging::Level::Warn, kStartupLog,
                                     "Login product loading failed",
                                     {{"error_code", outcome.error().error_code},
                                      {"error_key", outcome.error().error_key.value_or("")}});
        } else if (outcome->loaded) {
            phase = ApplicationStartupProductsPhase::ready;
        }
        config_services::report_startup_products_phase(progress, {phase, std::nullopt}, sink);
    }
    if (!startup_session_current(app, key)) co_return Err(startup_unauthenticated());
    co_return steps.settle_shared_metadata(app, key, started.instances);
}

// The active workspace's files, read before anything of them is installed.
struct StoredWorkspace {
    window_services::WorkspaceFile workspace;
    std::optional<infra::persistence::dtos::AllWindowsDockviewLayoutFile> dockview;
    std::optional<infra::persistence::dtos::AllWindowsWindowShellLayoutFile> shells;
    std::optional<infra::persistence::dtos::LinkedWindowStateFile> linked;
    std::optional<infra::persistence::dtos::PanelsStateFile> panels;
};

boost::asio::awaitable<Result<StoredWorkspace>> read_stored_workspace(
    platform::shell::AppHandle app, const UserSession& session) {
    const auto meta = app.state<state::workspace_state::WorkspaceMetaState>()->read();
    const std::string id = meta.last_active.value_or("Classic");
    OZ_LOG_INFO(kStartupLog, "[login] Active workspace for '{}': '{}'", session.username, id);
    StoredWorkspace stored;
    auto workspace = window_services::load_workspace_file(app, id);
    if (!workspace) co_return Err(std::move(workspace).error());
    stored.workspace = std::move(*workspace);
    auto dockview = window_services::load_workspace_dockview_file(app);
    if (!dockview) co_return Err(std::move(dockview).error());
    stored.dockview = std::move(*dockview);
    auto shells = window_services::load_workspace_window_shell_file(app);
    if (!shells) co_return Err(std::move(shells).error());
    stored.shells = std::move(*shells);
    auto linked = window_services::load_workspace_linked_window_file(app);
    if (!linked) co_return Err(std::move(linked).error());
    stored.linked = std::move(*linked);
    auto loading = general_services::load_workspace_panel_state(app);
    auto panels = co_await std::move(loading);
    if (!panels) co_return Err(std::move(panels).error());
    stored.panels = std::move(*panels);
    co_return stored;
}

// The caches of the opened workspace, each under its id, in this order; the first install that
// fails fails the start-up (which then rolls back). A cache whose file is missing starts empty, so
// nothing a user before left in memory reaches this one. The dock layouts go through the installs
// a switch uses.
boost::asio::awaitable<Result<void>> install_stored_workspace(platform::shell::AppHandle app,
                                                              const StoredWorkspace& stored) {
    const std::string& id = stored.workspace.workspace_id;
    if (stored.dockview) {
        const auto installs = app.state<window_services::WorkspaceCacheInstalls>();
        auto hydrated = co_await installs->hydrate_dockview(app, id, *stored.dockview);
        if (!hydrated) co_return Err(std::move(hydrated).error());
    } else {
        const auto state = app.state<state::general_state::DockviewState>();
        auto cache = co_await state->cache().write();
        cache->clear();
    }
    if (stored.shells) {
        auto installed =
            co_await window_services::load_workspace_window_shell_state(app, id, *stored.shells);
        if (!installed) co_return Err(std::move(installed).error());
    } else {
        co_await window_services::clear_window_shell_state(app);
    }
    if (stored.linked) {
        auto installed =
            co_await window_services::load_workspace_linked_window_state(app, id, *stored.linked);
        if (!installed) co_return Err(std::move(installed).error());
    } else {
        co_await window_services::reset_linked_window_state(app);
    }
    co_return Ok;
}

// A Main record that holds no place of its own: the one a new workspace is seeded with, before
// any save took the live window's. Main opens from it as from no record at all, maximized, the
// way a trader's first start shows it; a record with a place is restored as it was saved.
bool main_without_place(const infra::persistence::dtos::WindowFile& window) {
    return window.label == "main" && !window.x && !window.y && !window.width && !window.height &&
           !window.is_maximized && !window.is_minimized;
}

// Opens one window for the start-up, noting it in `opened` when it did not exist before (only
// those go again in a rollback).
Result<void> open_startup_window(const platform::shell::AppHandle& app,
                                 const std::optional<infra::persistence::dtos::WindowFile>& file,
                                 const std::string& label, const std::optional<std::string>& route,
                                 std::optional<domain::workspace_dm::WindowContext> context,
                                 std::vector<std::string>& opened) {
    const bool existed = app.shell().has_window(label);
    auto built = window_services::open_app_window(app, file, label, route, std::move(context));
    if (!built) return built;
    if (!existed) opened.push_back(label);
    window_services::spawn_window_operation(app, label, window_services::kStartupReadyFallback);
    return Ok;
}

// The windows stage; `opened` collects the windows it created, also when it fails.
boost::asio::awaitable<Result<void>> restore_login_windows(platform::shell::AppHandle app,
                                                           const UserSession& session,
                                                           std::vector<std::string>& opened) {
    if (auto guard = ensure_no_conflicting_login(app, session); !guard)
        co_return Err(std::move(guard).error());
    window_services::reset_panel_transfer_state(app);

    auto reading = read_stored_workspace(app, session);
    auto stored = co_await std::move(reading);
    if (!stored) co_return Err(std::move(stored).error());
    window_services::settle_restored_workspace(stored->workspace, stored->dockview);
    if (auto guard = ensure_no_conflicting_login(app, session); !guard)
        co_return Err(std::move(guard).error());
    if (auto installed = co_await install_stored_workspace(app, *stored); !installed)
        co_return Err(std::move(installed).error());
    if (auto guard = ensure_no_conflicting_login(app, session); !guard)
        co_return Err(std::move(guard).error());

    auto windows = stored->workspace.windows;
    if (windows.empty()) {
        OZ_LOG_INFO(kStartupLog,
                    "[login] No restorable windows found for '{}', creating default 'main' "
                    "window.",
                    session.username);
        if (auto built =
                open_startup_window(app, std::nullopt, "main", "/main", std::nullopt, opened);
            !built)
            co_return Err(std::move(built).error());
    } else {
        OZ_LOG_INFO(kStartupLog, "[login] Restoring {} windows for '{}'.", windows.size(),
                    session.username);
        // The frontmost window opens last, so it ends on top.
        std::stable_sort(windows.begin(), windows.end(),
                         [](const auto& a, const auto& b) { return a.z_index < b.z_index; });
        for (auto& window : windows) {
            auto context = window_services::stored_window_context(
                window.label, stored->workspace, stored->dockview, stored->panels, stored->shells);
            if (main_without_place(window)) window.is_maximized = true;
            if (auto built = open_startup_window(app, window, window.label, window.url,
                                                 std::move(context), opened);
                !built)
                co_return Err(std::move(built).error());
        }
    }
    auto closed =
        state::close_window_programmatically(*app.state<state::AppRuntime>(), app.shell(), "login");
    if (!closed) co_return Err(std::move(closed).error());
    co_return Ok;
}

}  // namespace

boost::asio::awaitable<Result<void>> run_login_startup(
    platform::shell::AppHandle app, UserSession session, std::string session_key,
    std::optional<StartupProgressSink> progress) {
    auto starting = config_services::start_login_adapters(app, session_key, progress);
    auto started = co_await std::move(starting);
    if (!started) co_return Err(std::move(started).error());

    auto products = load_login_products(app, session_key, *started, progress);
    if (auto loaded = co_await std::move(products); !loaded)
        co_return Err(std::move(loaded).error());

    std::vector<std::string> opened;
    auto restoring = restore_login_windows(app, session, opened);
    auto restored = co_await std::move(restoring);
    if (restored) co_return Ok;

    // Nothing of a failed start-up stays: the windows it opened go (Login stays), and every
    // instance it was asked to start is unloaded, while this session is still the current one.
    if (startup_session_current(app, session_key)) {
        auto runtime = app.state<state::AppRuntime>();
        for (const auto& label : opened) {
            if (auto closed = state::close_window_programmatically(*runtime, app.shell(), label);
                !closed)
                OZ_LOG_WARN(kStartupLog,
                            "[login] Could not close window '{}' after a failed "
                            "start-up: {}",
                            label, closed.error().error_msg);
        }
        auto unloading = config_services::rollback_login_adapters(app, session_key,
                                                                  std::move(started->requests));
        co_await std::move(unloading);
    }
    co_return Err(std::move(restored).error());
}

}  // namespace ozmira_halvo::services::auth_services
