// The WebKit shell run inside a test process: GTK on the process's private X display, and the
// shell's loop ended by the test's handlers or, failing that, at a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_module.hpp"
#include "program_runner.hpp"
#include "xvfb.hpp"

namespace ozmira_webkit_test {

// Points GTK at this process's private display; null (nothing changed) when Xvfb is missing.
inline Xvfb* use_private_display() {
    auto* xvfb = Xvfb::for_this_process();
    if (!xvfb) return nullptr;
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return xvfb;
}

// The WebKit backend from the module the program loads (this binary exports its symbols for it,
// as the program does), serving the front end's files from `front_end_root`.
inline ozmira_halvo::platform::shell::ShellResult<
    std::unique_ptr<ozmira_halvo::platform::shell::ShellBackend>>
make_webkit_backend(const std::filesystem::path& front_end_root,
                    std::optional<ozmira_halvo::lib::app_context::WindowIcon> default_icon = {}) {
    auto module = ozmira_halvo::platform::shell::load_shell_module(OZMIRA_WEBKIT_MODULE);
    if (!module) return ozmira_shared::Err(std::move(module).error());
    return (*module)->make_backend(
        {ozmira_halvo::platform::shell::FrontEndFiles(front_end_root), default_icon});
}

// A WebKit shell with the program's plugins, serving the built front end on this process's private
// display; what is missing otherwise.
inline ozmira_shared::Result<std::unique_ptr<ozmira_halvo::platform::shell::Shell>, std::string>
built_front_end_shell() {
    if (!use_private_display()) return ozmira_shared::Err(std::string("needs Xvfb"));
    const auto dist = ozmira_desktop_test::built_front_end();
    if (!dist) return ozmira_shared::Err(std::string("needs the built front end (npm run build)"));
    auto backend = make_webkit_backend(*dist);
    if (!backend) return ozmira_shared::Err(std::string(backend.error()));
    auto shell = std::make_unique<ozmira_halvo::platform::shell::Shell>(std::move(*backend));
    ozmira_halvo::platform::shell::register_plugins(*shell);
    return shell;
}

// A set-up step that opens one window at the front end's root, titled by its label.
inline std::function<ozmira_shared::Result<void, std::string>()> open_window_at_root(
    ozmira_halvo::platform::shell::Shell& shell, std::string label) {
    return [&shell, label = std::move(label)]() -> ozmira_shared::Result<void, std::string> {
        ozmira_halvo::platform::shell::WindowSpec window;
        window.label = label;
        window.route = "/";
        window.title = label;
        auto built = shell.build_window(window);
        if (!built) return ozmira_shared::Err(built.error());
        return {};
    };
}

// Runs the shell's loop until a handler calls `shell.exit`; at the deadline the loop is ended with
// code 2.
inline int run_until_exit(ozmira_halvo::platform::shell::Shell& shell,
                          ozmira_halvo::platform::shell::ShellHandlers handlers,
                          std::chrono::milliseconds deadline) {
    std::mutex mutex;
    std::condition_variable ended;
    bool loop_ended = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, deadline, [&] { return loop_ended; })) shell.exit(2);
    });
    const int code = shell.run(std::move(handlers));
    {
        std::lock_guard lock(mutex);
        loop_ended = true;
    }
    ended.notify_all();
    watchdog.join();
    return code;
}

}  // namespace ozmira_webkit_test
