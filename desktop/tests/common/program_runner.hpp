// Test helpers around real processes: the desktop program (or a browser) started as a child with
// its output captured, and waits with deadlines for what it prints.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_desktop_test {

using namespace std::chrono_literals;

// The program built with the tests.
std::string halvo_program();

// The line the program prints once its start has completed (once per start: a restarted program
// prints it again).
inline constexpr const char* kBootstrapCompletedLine =
    "✅ [bootstrap] App bootstrap completed successfully.";

// A child whose standard output and error are read into buffers as they come.
class CapturedProcess {
public:
    static std::unique_ptr<CapturedProcess> start(
        const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& environment);
    ~CapturedProcess();

    std::uint32_t pid() const { return child_.pid(); }
    std::string out() const;
    std::string err() const;
    // Waits until standard output (or error) holds `text`; false at the deadline.
    bool wait_for_out(const std::string& text, std::chrono::milliseconds deadline = 60s) const;
    bool wait_for_err(const std::string& text, std::chrono::milliseconds deadline = 60s) const;
    // Waits until standard output satisfies `ready`.
    bool wait_until(const std::function<bool(const std::string& out)>& ready,
                    std::chrono::milliseconds deadline) const;

    void signal(int number);
    // The exit status once the child has ended within the deadline.
    std::optional<ozmira_shared::platform::process::ExitStatus> wait_exit(
        std::chrono::milliseconds deadline = 60s);

private:
    explicit CapturedProcess(ozmira_shared::platform::process::Child child);
    void read_into(int fd, std::string& buffer);

    ozmira_shared::platform::process::Child child_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::thread out_reader_;
    std::thread err_reader_;
};

// Counts the occurrences of `needle` in `text`.
std::size_t count_of(const std::string& text, const std::string& needle);

// The page-side script `entry` (a TypeScript file importing the front end's sources, "@/" being
// `sources`) bundled by the front end's own bundler into one script to run inside a real page; the
// bundler's words when it is missing or fails.
ozmira_shared::Result<std::string, std::string> bundle_page_script(
    const std::filesystem::path& entry, const std::filesystem::path& sources);

// Polls `condition` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 30s);

using ozmira_shared::testing::free_loopback_port;
using ozmira_shared::testing::http_get;
using TempDir = ozmira_shared::testing::TempFolder;

// The desktop program run as a user would start it, with folders, ports and a home of its own:
// headless unless the environment given to `start` says otherwise.
struct ProgramRun {
    // The program started: the one built with the tests unless a test places it elsewhere.
    std::string program = halvo_program();
    // A program and its arguments that start the program (its path appended last), in place of
    // starting it directly; it must end by executing the program in its own process (the run's
    // process id is the program's).
    std::vector<std::string> launcher;
    TempDir home;
    std::uint16_t client_port = free_loopback_port();
    std::uint16_t monitor_port = free_loopback_port();
    std::unique_ptr<CapturedProcess> process;

    std::filesystem::path data_folder() const { return home.path() / "data" / "com.ozmira.halvo"; }
    // Starts the program; `extra` adds or replaces environment variables.
    bool start(const std::vector<std::pair<std::string, std::string>>& extra = {});
    // The variables that make another run use this run's home, folders and ports: its profile.
    std::vector<std::pair<std::string, std::string>> profile_environment() const;
    // Waits for the end of the start-up sequence.
    bool wait_ready(std::chrono::milliseconds deadline = 60s);
    // The local server: the program's child running nats-server.
    std::optional<std::uint32_t> server_pid() const;
    // The address the headless shell printed for a window's page.
    std::optional<std::string> attach_url(const std::string& label,
                                          std::chrono::milliseconds deadline = 60s);
};

bool process_gone(std::uint32_t pid);

// Whether tests that need the built front end, Xvfb or Chromium must fail (CI) rather than skip
// when it is missing: OZMIRA_REQUIRE_FRONT_END=1.
bool front_end_required();
// The built front end (the repository's dist folder), when it exists.
std::optional<std::filesystem::path> built_front_end();

}  // namespace ozmira_desktop_test
