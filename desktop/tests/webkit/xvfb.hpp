// A private X display for the tests: Xvfb on a display number it picks itself, 1280 x 1024 at
// 24 bits, listening on its local socket only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "program_runner.hpp"

namespace ozmira_webkit_test {

class Xvfb {
public:
    // None when Xvfb is not installed or did not start.
    static std::unique_ptr<Xvfb> start();
    // One display kept until the test process ends, for tests that start GTK in the test process
    // itself: GTK stays bound to the first display it opened, so a display stopped after one test
    // would end the process at the next test's first event. Null as `start` is.
    static Xvfb* for_this_process();
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<ozmira_desktop_test::CapturedProcess> process_;
    std::string display_;
};

}  // namespace ozmira_webkit_test
