// Runs a piece of a test in a forked child process and captures its standard output and error.
//
// The logging facility is installed once per process, so every test of it runs in a child of its
// own. The child inherits the test binary's state at the fork, runs `body` and ends with its
// return value as exit code, without running the parent's exit handlers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozmira_test {

struct ChildOptions {
    // Set (value) or unset (nullopt) in the child before the body runs.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Leave the child's standard output unread (so that it fills and stalls) until its standard
    // error contains this text.
    std::string stall_stdout_until_stderr_has;
    // Once standard output contains this text, write one line to the child's standard input.
    std::string release_stdin_when_stdout_has;
    std::chrono::seconds deadline{120};
};

struct ChildOutput {
    std::string out;
    std::string err;
    int exit_code = -1;
    bool timed_out = false;
    std::size_t stdout_pipe_bytes = 0;  // the capacity of the stdout pipe
};

// The lines of a captured log `text` that contain `part`, in order, each from its level on (the
// time stamp cut off: "<LEVEL> <message>").
inline std::vector<std::string> log_lines_with(const std::string& text, std::string_view part) {
    std::vector<std::string> found;
    std::size_t from = 0;
    while (from < text.size()) {
        auto end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        if (line.find(part) != std::string::npos)
            found.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
        from = end + 1;
    }
    return found;
}

inline ChildOutput run_in_child(const std::function<int()>& body,
                                const ChildOptions& options = {}) {
    ChildOutput result;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0 || ::pipe(in_pipe) != 0) {
        result.err = "pipe failed";
        return result;
    }
    const int pipe_size = ::fcntl(out_pipe[1], F_GETPIPE_SZ);
    result.stdout_pipe_bytes = pipe_size > 0 ? static_cast<std::size_t>(pipe_size) : 65536;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::dup2(in_pipe[0], STDIN_FILENO);
        for (int fd :
             {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) {
            ::close(fd);
        }
        for (const auto& [name, value] : options.env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        const int code = body();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    int in_fd = in_pipe[1];

    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    bool stalled = !options.stall_stdout_until_stderr_has.empty();
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    char buffer[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::seconds(0)) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2];
        int n = 0;
        const bool read_out = out_fd >= 0 && !stalled;
        if (read_out) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (n == 0) {
            // Only a stalled stdout is left open: the child has closed stderr without the text.
            stalled = false;
            continue;
        }
        const int wait_ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
        if (::poll(fds, n, wait_ms) < 0) continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            const bool is_out = fds[i].fd == out_fd;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fds[i].fd);
                (is_out ? out_fd : err_fd) = -1;
                continue;
            }
            (is_out ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
        }
        if (stalled &&
            result.err.find(options.stall_stdout_until_stderr_has) != std::string::npos) {
            stalled = false;
        }
        if (in_fd >= 0 && !options.release_stdin_when_stdout_has.empty() &&
            result.out.find(options.release_stdin_when_stdout_has) != std::string::npos) {
            (void)!::write(in_fd, "go\n", 3);
            ::close(in_fd);
            in_fd = -1;
        }
    }
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    if (in_fd >= 0) ::close(in_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

// The lines of a text, without their line breaks.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace ozmira_test
