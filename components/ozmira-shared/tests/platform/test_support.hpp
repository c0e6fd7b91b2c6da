// Shared pieces of the process tests: the helper programs and watching a pid from outside.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/platform/process.hpp"

namespace ozm_test {

namespace process = ozmira_shared::platform::process;

// Generous: a loaded two-core CI machine may take a while to schedule a dying process.
inline constexpr std::chrono::seconds kDeadline{30};

inline process::ProcessSpec child_spec(std::vector<std::string> args) {
    process::ProcessSpec spec;
    spec.program = OZM_TEST_CHILD;
    spec.args = std::move(args);
    spec.standard_input = process::Stdio::null();
    return spec;
}

// Reads until end of file.
inline std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Reads one line (without its line feed).
inline std::string read_line(int fd) {
    std::string out;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') out += c;
    return out;
}

// The state letter and start time of a process, which together tell one process from a later
// one that reuses its pid.
struct ProcStat {
    char state = '?';
    std::uint64_t start_time = 0;
};

std::optional<ProcStat> proc_stat(pid_t pid);

// True once `pid` (started at `start_time`) no longer runs: gone, a zombie, or its pid reused.
bool process_ended(pid_t pid, std::uint64_t start_time);

// Polls `process_ended` until the deadline.
bool wait_until_ended(pid_t pid, std::uint64_t start_time,
                      std::chrono::seconds deadline = kDeadline);

// A path in a fresh temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& name);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
};

// Ignores a signal in this process while it lives.
class IgnoredSignal {
public:
    explicit IgnoredSignal(int signal);
    ~IgnoredSignal();
    IgnoredSignal(const IgnoredSignal&) = delete;
    IgnoredSignal& operator=(const IgnoredSignal&) = delete;

private:
    int signal_;
    struct sigaction previous_;
};

// Number of descriptors this process has open.
int open_descriptor_count();

}  // namespace ozm_test
