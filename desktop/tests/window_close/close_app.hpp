// The window application of the window-manager tests (window_manager/window_app.hpp) with what a
// close and a shut-down also reach: the folders of a temporary configuration, the workspace list,
// the settings commit coordinator (its file work where the test says), the event bus for
// "sys:error" and the window caches' slots.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../window_manager/window_app.hpp"
#include "infra/persistence/app_paths.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"

namespace ozmira_halvo::test_support {

struct CloseApp : WindowApp {
    explicit CloseApp(ozmira_shared::async::RuntimeOptions options = {.worker_threads = 2,
                                                                      .blocking_threads = 2},
                      services::settings_services::SettingsCommitOptions commits = {})
        : WindowApp(std::move(options)) {
        app.manage(paths);
        app.manage(meta);
        app.manage(persists);
        app.manage(outbound_events::AppEventBus::for_shell(app.core()));
        app.manage(services::settings_services::SettingsCommitCoordinator::start(
            runtime.executor(), {settings, paths}, std::move(commits)));
    }

    // Opens a window through the factory, hidden, on top of the order.
    void open(const std::string& label) {
        ASSERT_TRUE(services::window_services::open_app_window(app, std::nullopt, label,
                                                               "/" + label, std::nullopt));
    }

    // The user's close of a window, decided on the loop before this returns.
    void user_close(const std::string& label) {
        backend->user_close(label);
        drain_loop();
    }

    // What the window's page was handed that contains `part`.
    std::size_t delivered_with(const std::string& label, const std::string& part) const {
        auto w = backend->window(label);
        if (!w) return 0;
        std::size_t n = 0;
        for (const auto& text : w->delivered) n += text.find(part) != std::string::npos;
        return n;
    }

    std::filesystem::path config() const { return dir.path() / "config"; }
    std::filesystem::path workspace_file() const {
        return config() / "guest" / "workspaces" / "Classic" / "workspace.json";
    }

    ozmira_shared::testing::TempFolder dir;
    std::shared_ptr<infra::persistence::AppPaths> paths =
        std::make_shared<infra::persistence::AppPaths>(dir.path() / "config", dir.path() / "data",
                                                       [] { return std::optional<std::string>(); });
    std::shared_ptr<state::workspace_state::WorkspaceMetaState> meta =
        std::make_shared<state::workspace_state::WorkspaceMetaState>();
    std::shared_ptr<services::window_services::WindowStatePersists> persists =
        std::make_shared<services::window_services::WindowStatePersists>();
};

}  // namespace ozmira_halvo::test_support
