// An application over the real shell and the scripted backend (common/scripted_backend.hpp): the
// shell's loop on a thread of its own, as the program's main thread, the window events handled by
// the program's own handler, a runtime, and the managed state the window services read (the
// window registry, the window order, the active workspace, the settings, the panel moves, the
// application lifecycle).
//
// The loop keeps running when the last window goes (the program would exit then), so a test can
// close every window and go on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "inbound_events/window_events.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "scripted_backend.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "state/app_runtime.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::test_support {

// Polls `condition` until it holds or the deadline passes (real time); whether it held.
inline bool holds_within(const std::function<bool()>& condition,
                         std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct WindowApp {
    explicit WindowApp(ozmira_shared::async::RuntimeOptions options = {.worker_threads = 2,
                                                                       .blocking_threads = 1})
        : runtime(std::move(options)) {
        auto scripted = std::make_unique<ozmira_desktop_test::ScriptedBackend>();
        backend = scripted.get();
        shell = std::make_unique<platform::shell::Shell>(std::move(scripted));
        core->shell = shell.get();
        core->runtime = &runtime;
        app.manage(runtime_registry);
        app.manage(order);
        app.manage(workspace);
        app.manage(settings);
        app.manage(transfers);
        app.manage(lifecycle);

        platform::shell::ShellHandlers handlers;
        handlers.setup = [] { return ozmira_shared::Result<void, std::string>(); };
        handlers.window_event = [this](const std::string& label,
                                       platform::shell::WindowEvent& event) {
            inbound_events::on_window_event(app, label, event);
            // A page that holds its window open whatever the program decided.
            if (event.kind == platform::shell::WindowEvent::Kind::CloseRequested &&
                ignores_close(label))
                event.close->prevent_close();
        };
        handlers.run_event = [this](platform::shell::RunEvent& event) {
            if (event.kind == platform::shell::RunEvent::Kind::Ready) ready.set_value();
            if (event.kind == platform::shell::RunEvent::Kind::ExitRequested && !ending.load()) {
                {
                    std::lock_guard lock(exits_mutex);
                    exits.push_back(event.code);
                }
                event.exit->prevent_exit();
            }
        };
        loop = std::thread([this, handlers = std::move(handlers)]() mutable {
            (void)shell->run(std::move(handlers));
        });
        EXPECT_EQ(ready.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }

    ~WindowApp() {
        runtime.shutdown();
        ending.store(true);
        shell->exit(0);
        loop.join();
        core->states.clear();
    }

    // Runs `job` on the shell's main thread and returns what it returns.
    template <class F>
    auto on_loop(F job) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        std::promise<R> answer;
        auto result = answer.get_future();
        shell->post([&] {
            if constexpr (std::is_void_v<R>) {
                job();
                answer.set_value();
            } else {
                answer.set_value(job());
            }
        });
        return result.get();
    }

    // The exits asked for so far (their codes; none: the last window closed), each prevented.
    std::vector<std::optional<int>> exit_requests() const {
        std::lock_guard lock(exits_mutex);
        return exits;
    }
    // From now on the window's close requests are refused by its page (none: every one goes).
    void hold_close(const std::string& label) {
        std::lock_guard lock(exits_mutex);
        held_open.push_back(label);
    }

    // Waits until every job posted to the main thread before this call has run.
    void drain_loop() {
        on_loop([] {});
    }

    ozmira_shared::async::Runtime runtime;
    ozmira_desktop_test::ScriptedBackend* backend = nullptr;
    std::unique_ptr<platform::shell::Shell> shell;
    std::shared_ptr<platform::shell::AppCore> core = std::make_shared<platform::shell::AppCore>();
    platform::shell::AppHandle app{core};
    std::shared_ptr<state::AppRuntime> runtime_registry = std::make_shared<state::AppRuntime>();
    std::shared_ptr<state::workspace_state::WindowOrderState> order =
        std::make_shared<state::workspace_state::WindowOrderState>();
    std::shared_ptr<state::workspace_state::WorkspaceState> workspace =
        std::make_shared<state::workspace_state::WorkspaceState>();
    std::shared_ptr<state::settings_state::SettingsState> settings =
        std::make_shared<state::settings_state::SettingsState>();
    std::shared_ptr<state::window_state::PanelTransferState> transfers =
        std::make_shared<state::window_state::PanelTransferState>();
    std::shared_ptr<services::application_services::AppLifecycleCoordinator> lifecycle =
        std::make_shared<services::application_services::AppLifecycleCoordinator>();

private:
    bool ignores_close(const std::string& label) const {
        std::lock_guard lock(exits_mutex);
        return std::find(held_open.begin(), held_open.end(), label) != held_open.end();
    }

    mutable std::mutex exits_mutex;
    std::vector<std::optional<int>> exits;
    std::vector<std::string> held_open;
    std::promise<void> ready;
    std::atomic<bool> ending{false};
    std::thread loop;
};

}  // namespace ozmira_halvo::test_support
