// The least back end that windows running the real front end need, for tests whose pages run in
// headless Chromium (program/paged_windows.hpp) or in WebKit windows on a private X display: a
// runtime, the command frame and the window-event handler, the window registry, order and active
// workspace, the panel moves, the session (nobody signed in), what every window shell asks for
// (its cache, the linked window groups with their file's writer, the workspace change gate, the
// folders over a temporary one, the event bus to the pages), and whatever else a test adds.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/register/invoke_handler.hpp"
#include "inbound_events/window_events.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"
#include "market_data_cache_states.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "own_catalogue_support.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/marketdata_services/adapter_market_data_coordinator.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/general_state/linked_window_state.hpp"
#include "state/general_state/window_shell_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_change_gate.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_desktop_test {

class PageBackEnd {
public:
    // `clock`: what every deadline of the back end reads, the steady clock unless given (a test
    // that waits out a long limit moves a virtual one).
    explicit PageBackEnd(std::shared_ptr<ozmira_shared::async::Clock> clock = {})
        : runtime_({.worker_threads = 2, .blocking_threads = 1, .clock = std::move(clock)}) {}

    ~PageBackEnd() {
        runtime_.shutdown();
        core_->states.clear();
    }

    // Puts the states in place over `shell` (before its loop starts); `manage` adds what the
    // test's pages read beyond them.
    void bind(ozmira_halvo::platform::shell::Shell& shell,
              const std::function<void(ozmira_halvo::platform::shell::AppHandle&)>& manage) {
        namespace st = ozmira_halvo::state;
        core_->shell = &shell;
        core_->runtime = &runtime_;
        app_.manage(std::make_shared<st::AppRuntime>());
        app_.manage(std::make_shared<st::workspace_state::WindowOrderState>());
        app_.manage(std::make_shared<st::workspace_state::WorkspaceState>());
        app_.manage(transfers);
        // Every page reads the session before it navigates: nobody is signed in here.
        const auto gate = std::make_shared<st::TransitionGate>();
        app_.manage(std::make_shared<st::auth_state::SessionState>(gate));
        // Main's page follows the broker connections while someone is signed in: none here.
        app_.manage(std::make_shared<st::broker_connection_state::BrokerConnectionState>(gate));
        // Every page asks for the trading accounts when it opens: none here.
        app_.manage(std::make_shared<st::trading_account_state::TradingAccountState>(gate));
        auto paths = std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
            folder_.path() / "config", folder_.path() / "data",
            [] { return std::optional<std::string>(); });
        app_.manage(paths);
        // A signed-in window reads the program's settings: the defaults here.
        auto settings = std::make_shared<st::settings_state::SettingsState>();
        app_.manage(settings);
        app_.manage(ozmira_halvo::services::settings_services::SettingsCommitCoordinator::start(
            runtime_.executor(), {settings, paths}));
        // A signed-in window reads the market-data provider tables (none chosen here) and the
        // states a provider change clears.
        ozmira_halvo::test_support::manage_provider_routing_states(app_);
        app_.manage(ozmira_halvo::services::marketdata_services::new_adapter_market_data_queue(
            runtime_.executor(), {paths, app_}));
        app_.manage(ozmira_halvo::outbound_events::AppEventBus::for_shell(core_));
        // Every page reads the runtime configuration when it opens.
        app_.manage(std::make_shared<st::config_state::RuntimeConfigState>());
        app_.manage(std::make_shared<st::general_state::WindowShellState>());
        app_.manage(std::make_shared<st::general_state::LinkedWindowState>());
        app_.manage(std::make_shared<st::workspace_state::WorkspaceChangeGate>());
        // A panel whose store has no products yet asks for them: over a configuration that
        // names no broker, as a started program holds it, the catalogue answers that none is
        // there.
        app_.manage(std::make_shared<st::broker_state::MetadataRouteFenceState>());
        app_.manage(std::make_shared<st::broker_state::BrokerMetadataState>());
        app_.state<st::config_state::RuntimeConfigState>()->store_config({});
        app_.manage(std::make_shared<
                    ozmira_halvo::services::application_services::AppLifecycleCoordinator>());
        // A signed-in window reads the user's own catalogue: none stored here.
        (void)ozmira_halvo::test_support::manage_own_catalogue(app_, runtime_.executor(),
                                                               folder_.path());
        app_.manage(std::make_shared<
                    ozmira_halvo::services::window_services::LinkedWindowStateManager>(
            std::make_shared<
                ozmira_halvo::infra::persistence::general_repo::LinkedWindowStateRepository>()));
        if (manage) manage(app_);
    }

    // The shell's command and window-event handlers routed to the back end; `on_invoke` is told
    // every command a page invokes (its name and window) before the command frame runs it, on the
    // shell's main thread.
    void route(ozmira_halvo::platform::shell::ShellHandlers& handlers,
               std::function<void(const ozmira_halvo::platform::shell::InvokeRequest&)> on_invoke) {
        handlers.invoke = [this, on_invoke = std::move(on_invoke)](
                              ozmira_halvo::platform::shell::InvokeRequest request,
                              ozmira_halvo::platform::shell::Responder responder) {
            if (on_invoke) on_invoke(request);
            ozmira_halvo::api::register_::invoke_handler(app_, std::move(request),
                                                         std::move(responder));
        };
        handlers.window_event = [this](const std::string& label,
                                       ozmira_halvo::platform::shell::WindowEvent& event) {
            ozmira_halvo::inbound_events::on_window_event(app_, label, event);
        };
    }

    // Ends the runtime's tasks; the states go with the back end.
    void shutdown() { runtime_.shutdown(); }

    ozmira_halvo::platform::shell::AppHandle& app() { return app_; }
    // The user's workspace folder of `id` under the temporary configuration folder.
    std::filesystem::path workspace_folder(const std::string& id) const {
        return folder_.path() / "config" / "guest" / "workspaces" / id;
    }

    std::shared_ptr<ozmira_halvo::state::window_state::PanelTransferState> transfers =
        std::make_shared<ozmira_halvo::state::window_state::PanelTransferState>();

private:
    TempDir folder_;
    ozmira_shared::async::Runtime runtime_;
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core_ =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app_{core_};
};

}  // namespace ozmira_desktop_test
