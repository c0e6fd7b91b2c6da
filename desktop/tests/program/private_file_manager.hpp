// A session bus of a test's own with the file manager stand-in on it (it records the items it
// is asked to show), both ended with the object: for the tests of a saved file shown in its
// folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "program_runner.hpp"

namespace ozmira_desktop_test {

struct PrivateFileManager {
    TempDir folder;
    std::filesystem::path shown = folder.path() / "shown.txt";
    std::unique_ptr<CapturedProcess> bus;
    std::unique_ptr<CapturedProcess> manager;
    std::string address;

    bool start() {
        const std::filesystem::path config = folder.path() / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path="
                              << (folder.path() / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>";
        bus = CapturedProcess::start(
            "dbus-daemon", {"--config-file=" + config.string(), "--nofork", "--print-address=1"},
            {});
        if (!bus || !bus->wait_for_out("unix:", 20s)) return false;
        if (!eventually([&] { return bus->out().find('\n') != std::string::npos; }, 20s))
            return false;
        address = bus->out().substr(0, bus->out().find('\n'));
        manager = CapturedProcess::start(OZMIRA_FILE_MANAGER_STAND_IN, {shown.string()},
                                         {{"DBUS_SESSION_BUS_ADDRESS", address}});
        return manager && manager->wait_for_out("ready", 20s);
    }
};

// The end of a rollback download: the saved installer (`uri_name`, its name as a URI writes it, in
// the home's Downloads) shown in its folder, then the program closing by itself with success, no
// sooner than 3 s after `asked`.
inline void expect_installer_shown_then_closed(const PrivateFileManager& files, ProgramRun& run,
                                               const std::string& uri_name,
                                               std::chrono::steady_clock::time_point asked) {
    const auto shown = [&] {
        std::ifstream in(files.shown, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_TRUE(eventually([&] { return !shown().empty(); }, 10s));
    EXPECT_EQ(shown(),
              "ShowItems file://" + run.home.path().string() + "/Downloads/" + uri_name + "\n");
    const auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status) << "the program did not close after the rollback download";
    EXPECT_TRUE(status->success()) << status->to_string() << run.process->err();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
}

}  // namespace ozmira_desktop_test
