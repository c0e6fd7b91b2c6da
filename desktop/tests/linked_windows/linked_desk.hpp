// A desk of open windows for the linked window and window shell commands: the real shell over the
// scripted backend (each page's deliveries recorded), the caches, the linked window file's one
// writer and its manager, the workspace change gate and the folders over a temporary
// configuration folder. Its runtime runs on virtual time, so the 150 ms write delay passes at
// once; `threads` gives it real worker threads instead, for the races.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../window_manager/window_app.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"
#include "infra/persistence/persistence.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "state/general_state/linked_window_state.hpp"
#include "state/general_state/window_shell_state.hpp"
#include "state/workspace_state/workspace_change_gate.hpp"

namespace ozmira_desktop_test {

namespace hs = ozmira_halvo::state;
namespace ws = ozmira_halvo::services::window_services;

inline ozmira_shared::async::RuntimeOptions linked_desk_runtime(
    const std::shared_ptr<ozmira_shared::async::VirtualClock>& clock, bool threads) {
    if (threads) return {.worker_threads = 2, .blocking_threads = 1};
    clock->set_auto_advance(true);
    return {.worker_threads = 0, .blocking_threads = 1, .clock = clock};
}

struct LinkedDesk {
    explicit LinkedDesk(std::vector<std::string> open = {"main", "chart", "orders"},
                        bool threads = false)
        : clock(std::make_shared<ozmira_shared::async::VirtualClock>()),
          test(linked_desk_runtime(clock, threads)) {
        test.app.manage(ozmira_halvo::outbound_events::AppEventBus::for_shell(test.core));
        test.app.manage(paths);
        test.app.manage(shells);
        test.app.manage(linked);
        test.app.manage(repository);
        test.app.manage(manager);
        test.app.manage(gate);
        for (auto& label : open) open_window(std::move(label));
    }

    void open_window(std::string label) {
        ozmira_halvo::platform::shell::WindowSpec spec;
        spec.label = std::move(label);
        EXPECT_TRUE(test.shell->build_window(std::move(spec)));
    }

    // Runs a coroutine to its end on the desk's runtime (virtual time unless threads were asked).
    template <class T>
    T run(std::function<boost::asio::awaitable<T>()> body) {
        auto done = test.runtime.block_on(ozmira_shared::async::co_invoke(std::move(body)));
        EXPECT_TRUE(static_cast<bool>(done));
        return std::move(*done);
    }
    void run_void(std::function<boost::asio::awaitable<void>()> body) {
        auto done = test.runtime.block_on(ozmira_shared::async::co_invoke(std::move(body)));
        EXPECT_TRUE(static_cast<bool>(done));
    }

    // The linked-window events a window's page was handed, by kind, in order.
    std::vector<std::string> kinds(const std::string& label) const {
        std::vector<std::string> found;
        const auto window = test.backend->window(label);
        if (!window) return found;
        for (const auto& text : window->delivered) {
            if (text.find(R"("event":"frontend:linked-window-state")") == std::string::npos)
                continue;
            for (const char* kind : {"linked-window-state-updated", "linked-window-group-deleted",
                                     "linked-window-groups-changed"})
                if (text.find(std::string(R"("kind":")") + kind + '"') != std::string::npos)
                    found.emplace_back(kind);
        }
        return found;
    }
    // The last linked-window event text a window was handed; empty when none.
    std::string last_event(const std::string& label) const {
        const auto window = test.backend->window(label);
        if (!window) return {};
        for (auto it = window->delivered.rbegin(); it != window->delivered.rend(); ++it)
            if (it->find(R"("event":"frontend:linked-window-state")") != std::string::npos)
                return *it;
        return {};
    }

    std::filesystem::path folder(const std::string& id) const {
        return dir.path() / "config" / "guest" / "workspaces" / id;
    }
    std::filesystem::path shell_file(const std::string& id) const {
        return folder(id) / "window_shell.json";
    }
    std::filesystem::path linked_file(const std::string& id) const {
        return folder(id) / "linked_window_state.json";
    }

    std::shared_ptr<ozmira_shared::async::VirtualClock> clock;
    ozmira_halvo::test_support::WindowApp test;
    ozmira_shared::testing::TempFolder dir;
    std::shared_ptr<ozmira_halvo::infra::persistence::AppPaths> paths =
        std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
            dir.path() / "config", dir.path() / "data",
            [] { return std::optional<std::string>(); });
    std::shared_ptr<hs::general_state::WindowShellState> shells =
        std::make_shared<hs::general_state::WindowShellState>();
    std::shared_ptr<hs::general_state::LinkedWindowState> linked =
        std::make_shared<hs::general_state::LinkedWindowState>();
    std::shared_ptr<ozmira_halvo::infra::persistence::general_repo::LinkedWindowStateRepository>
        repository = std::make_shared<
            ozmira_halvo::infra::persistence::general_repo::LinkedWindowStateRepository>();
    std::shared_ptr<ws::LinkedWindowStateManager> manager =
        std::make_shared<ws::LinkedWindowStateManager>(repository);
    std::shared_ptr<hs::workspace_state::WorkspaceChangeGate> gate =
        std::make_shared<hs::workspace_state::WorkspaceChangeGate>();
};

inline std::string desk_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void desk_put_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace ozmira_desktop_test
