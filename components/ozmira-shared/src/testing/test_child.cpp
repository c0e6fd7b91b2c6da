/*
 * Runs one named test of the current executable in a child process and reads its standard output
 * line by line through a pipe. The object owns both the child and the read end; destroying it
 * kills and reaps a child not yet waited for.
 */
#include "ozmira_shared/testing/test_child.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace ozmira_shared::testing {

std::optional<TestChild> TestChild::start(std::string_view test,
                                          const std::vector<std::string>& environment) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    // The env array points into these strings, so they must stay alive and unmoved until
    // posix_spawn returns.
    std::vector<std::string> entries = environment;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (auto& entry : entries) env.push_back(entry.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=" + std::string(test);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its standard output into the pipe. The parent closes its own write end
    // after the spawn, otherwise read_lines would not see the end of output when the child exits.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, self, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    return TestChild(child, pipe_fds[0]);
}

// The source is left with -1 in both fields, so its destructor neither kills the child nor closes
// the pipe.
TestChild::TestChild(TestChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      pending_(std::move(other.pending_)) {}

TestChild::~TestChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        (void)wait();
    }
    if (output_ >= 0) ::close(output_);
}

// Returns true when the callback stops the reading, false when the output ends. Bytes after the
// last newline stay in pending_ for the next call, and a final line without a newline is not
// delivered.
bool TestChild::read_lines(const std::function<bool(std::string_view)>& line) {
    char buffer[4096];
    for (;;) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string whole = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line(whole)) return true;
        }
        if (output_ < 0) return false;
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void TestChild::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

// Returns the raw waitpid status, to be read with WIFEXITED and the like. Clearing pid_ keeps
// later calls from touching a reused pid; they return 0.
int TestChild::wait() {
    int status = 0;
    if (pid_ <= 0) return status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

}  // namespace ozmira_shared::testing
