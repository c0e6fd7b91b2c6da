/*
 * Lets tests watch processes they hold no handle for and set up surroundings that clean up after
 * themselves. Processes are read from /proc and identified by pid and start time together, with
 * process_ended judging one moment and wait_until_ended repeating it until a deadline. The
 * temporary folder and the ignored signal are undone by their destructors.
 */
#include "test_support.hpp"

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ozm_test {

std::optional<ProcStat> proc_stat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    // The name in parentheses may contain parentheses and blanks, so only the last closing one
    // marks its end.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skips the parenthesis and the blank after it, landing on the state letter.
    std::istringstream rest(line.substr(close + 2));
    ProcStat stat;
    rest >> stat.state;
    // Fields 4 to 21 come before the start time (field 22).
    std::string skip;
    for (int field = 4; field <= 21; ++field) rest >> skip;
    rest >> stat.start_time;
    return stat;
}

bool process_ended(pid_t pid, std::uint64_t start_time) {
    auto stat = proc_stat(pid);
    return !stat || stat->state == 'Z' || stat->state == 'X' || stat->start_time != start_time;
}

bool wait_until_ended(pid_t pid, std::uint64_t start_time, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (process_ended(pid, start_time)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a process that ended during the final sleep.
    return process_ended(pid, start_time);
}

TempFile::TempFile(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ozm-process-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    path_ = folder_ + "/" + name;
}

TempFile::~TempFile() {
    std::filesystem::remove_all(folder_);
}

// Keeps the earlier disposition so the destructor can restore it, whatever it was.
IgnoredSignal::IgnoredSignal(int signal) : signal_(signal), previous_() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signal_, &ignore, &previous_);
}

IgnoredSignal::~IgnoredSignal() {
    ::sigaction(signal_, &previous_, nullptr);
}

int open_descriptor_count() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            // Leaves out the two entries for the folder itself and its parent.
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count - 1;  // the directory's own descriptor
}

}  // namespace ozm_test
