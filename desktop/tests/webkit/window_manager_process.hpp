// A window manager (openbox) on a test's X display, for what only one does: maximize, focus, and
// move or resize a window as the user does; ended with the test.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "program_runner.hpp"
#include "x_input.hpp"

namespace ozmira_webkit_test {

class WindowManager {
public:
    explicit WindowManager(const std::string& display) {
        if (!std::filesystem::exists("/usr/bin/openbox")) return;
        process_ = ozmira_desktop_test::CapturedProcess::start("/usr/bin/openbox", {"--sm-disable"},
                                                               {{"DISPLAY", display}});
        if (!process_) return;
        // Ready once it names itself on the root window.
        XInput screen(display);
        ready_ = ozmira_desktop_test::eventually([&] { return screen.window_manager_running(); });
    }
    ~WindowManager() {
        if (process_) {
            process_->signal(SIGTERM);
            (void)process_->wait_exit(std::chrono::seconds(10));
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ready() const { return ready_; }

private:
    std::unique_ptr<ozmira_desktop_test::CapturedProcess> process_;
    bool ready_ = false;
};

}  // namespace ozmira_webkit_test
