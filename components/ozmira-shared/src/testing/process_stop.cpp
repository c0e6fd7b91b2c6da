/*
 * Stops another process with SIGSTOP and waits until /proc shows its threads as stopped. Sending
 * the signal only starts the stop, so the wait polls the thread states until they agree or the
 * deadline passes.
 */
#include "ozmira_shared/testing/process_stop.hpp"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ozmira_shared::testing {

bool all_threads_stopped(std::uint32_t pid) {
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which is in parentheses and may hold spaces.
        const auto close = line.rfind(')');
        // In "42 (a b) T 1" the last ')' is at index 7, so the state is at 9. An unreadable stat
        // file gives an empty line and counts as not stopped.
        if (close == std::string::npos || close + 2 >= line.size()) return false;
        const char state = line[close + 2];
        if (state != 'T' && state != 't') return false;
        any = true;
    }
    return any && !error;
}

bool stop_process(std::uint32_t pid, std::chrono::milliseconds deadline) {
    // Pid 0 would signal the caller's own process group.
    if (pid == 0 || ::kill(static_cast<pid_t>(pid), SIGSTOP) != 0) return false;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!all_threads_stopped(pid)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace ozmira_shared::testing
