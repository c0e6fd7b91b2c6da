#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"

namespace ozmira_bench {

// A folder of this run, removed at the end.
struct ScratchFolder {
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path path;
};

// The program's window side over the headless shell, for the benchmarks that open and close real
// windows: a folder of the run, a runtime, the shell and the program's handle. The bench manages
// its states, then `run_shell` starts the shell's loop on a thread of its own, window events going
// to the program's handler and exit requests held (closing the last window does not end the run)
// until the desk is destroyed.
class HeadlessDesk {
public:
    explicit HeadlessDesk(const std::string& folder_prefix);
    ~HeadlessDesk();
    HeadlessDesk(const HeadlessDesk&) = delete;
    HeadlessDesk& operator=(const HeadlessDesk&) = delete;

protected:
    // Returns once the shell reports it is ready.
    void run_shell();

    ScratchFolder dir_;
    ozmira_shared::async::Runtime runtime_;
    std::unique_ptr<ozmira_halvo::platform::shell::Shell> shell_;
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core_ =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app_{core_};

private:
    std::atomic<bool> ending_{false};
    std::thread loop_;
};

}  // namespace ozmira_bench
