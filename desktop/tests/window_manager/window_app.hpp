// An application over the real shell and the scripted backend (common/scripted_backend.hpp): the
// shell's loop on a thread of its own, as the program's main thread, the window events handled by
// the program's own handler, a runtime, and the managed state the window services read (the
// window registry, the window order, the active workspace, the settings, the panel moves).
//
// The loop keeps running when the last window goes (the program would exit then), so a test can
// close every window and go on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "inbound_events/window_events.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "scripted_backend.hpp"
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

        platform::shell::ShellHandlers handlers;
        handlers.setup = [] { return ozmira_shared::Result<void, std::string>(); };
        handlers.window_event = [this](const std::string& label,
                                       platform::shell::WindowEvent& event) {
            inbound_events::on_window_event(app, label, event);
        };
        handlers.run_event = [this](platform::shell::RunEvent& event) {
            if (event.kind == platform::shell::RunEvent::Kind::Ready) ready.set_value();
            if (event.kind == platform::shell::RunEvent::Kind::ExitRequested && !ending.load())
                event.exit->prevent_exit();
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

private:
    std::promise<void> ready;
    std::atomic<bool> ending{false};
    std::thread loop;
};

}  // namespace ozmira_halvo::test_support
