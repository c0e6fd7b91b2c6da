// Runs the program's start-up (and, when asked, its exit) in a child process of the test, with
// the headless shell, a real local NATS server on free ports and folders of its own, and
// captures everything the program logs. The logging facility is installed once per process,
// which is why every scenario runs in a child of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bootstrap/app_bootstrap.hpp"
#include "child_capture.hpp"
#include "inbound_events/app_events.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_bootstrap_test {

struct Scenario {
    // Adjusts the folders and the start-up options before the bootstrap runs.
    std::function<void(ozmira_halvo::platform::shell::AppFolders&,
                       ozmira_halvo::bootstrap::BootstrapOptions&,
                       const std::filesystem::path& scratch)>
        configure;
    // Runs on a thread of its own once the program is up (the shell's loop keeps running); the
    // program then exits through its exit sequence.
    std::function<void(const ozmira_halvo::platform::shell::AppHandle&)> when_ready;
    // The waits of the exit sequence.
    ozmira_halvo::inbound_events::ExitDeadlines deadlines = [] {
        ozmira_halvo::inbound_events::ExitDeadlines shortened;
        shortened.monitor_history = std::chrono::seconds(1);
        return shortened;
    }();
    // Called on the shell's thread after the exit sequence's handler has seen a run event.
    std::function<void(const ozmira_halvo::platform::shell::RunEvent&)> after_run_event;
};

// The child's output. Checks inside the child print "CHECK FAILED: <what>" lines.
ozmira_test::ChildOutput run_scenario(const Scenario& scenario);

// Reports a failed check of a scenario (inside the child).
void check(bool condition, const std::string& what);

// The positions of the texts in `out`, each searched after the previous; npos for a missing one.
void expect_in_order(const std::string& out, const std::vector<std::string>& texts);

}  // namespace ozmira_bootstrap_test
