#include "ozmira_shared/platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;  // NOLINT: the C runtime's name

namespace ozmira_shared::platform::process {

namespace {

// Debian 12's <sys/pidfd.h> declares these without C linkage, so C++ cannot link against it.
int pidfd_open(pid_t pid, unsigned int flags) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0U));
}

constexpr std::string_view kArgumentNul = "process arguments cannot contain NUL characters";
constexpr std::string_view kEnvironmentNul = "process environment cannot contain NUL characters";

SpawnError spawn_error(SpawnStep step, int os_errno) {
    return SpawnError{step, os_error_text(os_errno), os_errno};
}

// waitid on a pidfd, retried when a signal interrupts it.
int wait_pidfd(int pidfd, siginfo_t* info, int options) {
    int result = 0;
    do {
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), info, options);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool contains_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// The spawner thread. It is started on first use and lives until the program ends: the kernel
// delivers a child's parent-death signal when the thread that forked it exits, so forking from any
// shorter-lived thread would kill children early. It is deliberately never joined or destroyed.

class Spawner {
public:
    // Runs `work` on the spawner thread and returns when it has finished.
    void run(const std::function<void()>& work) {
        Request request;
        request.work = &work;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&request);
        }
        wake_.notify_one();
        std::unique_lock lock(request.mutex);
        request.finished.wait(lock, [&] { return request.done; });
    }

    // The one spawner, or the errno of the failed thread start (a later call tries again).
    static Result<Spawner*, int> instance() {
        static std::mutex creation;
        static Spawner* spawner = nullptr;
        std::lock_guard lock(creation);
        if (spawner == nullptr) {
            auto* candidate = new Spawner();  // NOLINT: lives for the whole program on purpose
            try {
                candidate->thread_ = std::thread([candidate] { candidate->loop(); });
                candidate->thread_.detach();
            } catch (const std::system_error& e) {
                delete candidate;  // NOLINT
                return Err(e.code().value() != 0 ? e.code().value() : EAGAIN);
            }
            spawner = candidate;
        }
        return spawner;
    }

private:
    struct Request {
        const std::function<void()>* work = nullptr;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };

    void loop() {
        // Signals are for the program's other threads; forked children start with everything
        // blocked and unblock only just before exec, after their handlers were reset.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        pthread_setname_np(pthread_self(), "ozm-spawner");
        for (;;) {
            Request* request = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                request = queue_.front();
                queue_.pop_front();
            }
            (*request->work)();
            // Notified under the lock: once the caller sees `done` it returns and destroys the
            // request, condition variable included.
            std::lock_guard lock(request->mutex);
            request->done = true;
            request->finished.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request*> queue_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// Everything the forked child needs, prepared before the fork: between fork and exec a child of a
// multi-threaded program may only make async-signal-safe calls (no allocation, no locks).

struct Prepared {
    std::string exec_path;
    std::vector<std::string> argv_storage;
    std::vector<std::string> envp_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string working_directory;
    // The descriptor each standard stream is set to in the child, or -1 to inherit.
    int stdio_source[3] = {-1, -1, -1};
    pid_t parent_pid = 0;
};

struct ChildReport {
    std::uint8_t step;
    int os_errno;
};

[[noreturn]] void child_fail(int report_fd, SpawnStep step, int os_errno) {
    ChildReport report{static_cast<std::uint8_t>(step), os_errno};
    const auto* bytes = reinterpret_cast<const char*>(&report);
    std::size_t written = 0;
    while (written < sizeof(report)) {
        ssize_t n = ::write(report_fd, bytes + written, sizeof(report) - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::_exit(127);
}

// Runs in the forked child. Only async-signal-safe calls from here to exec.
[[noreturn]] void child_exec(const Prepared& p, int report_fd) {
    // With this program's own standard streams closed the report pipe may sit on 0 to 2, where
    // the child's streams are about to go.
    if (report_fd < 3) {
        int lifted = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
        if (lifted < 0) ::_exit(127);
        report_fd = lifted;
    }
    // The job: a process group of its own (so the whole tree can be killed at once) and death
    // when the spawner thread, and with it this program, ends.
    if (::setpgid(0, 0) != 0) child_fail(report_fd, SpawnStep::Job, errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd, SpawnStep::Job, errno);
    // The parent may have died before the prctl above; then no signal will ever come.
    if (::getppid() != p.parent_pid) ::_exit(127);

    // Handlers do not survive exec, but ignored signals (SIGPIPE, typically) would.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }

    // Move every source above the standard range first, so that installing one stream never
    // overwrites the source of another.
    int source[3] = {p.stdio_source[0], p.stdio_source[1], p.stdio_source[2]};
    for (int& fd : source) {
        if (fd >= 0 && fd < 3) {
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) child_fail(report_fd, SpawnStep::Stdio, errno);
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (source[target] < 0) continue;
        while (::dup2(source[target], target) < 0) {
            if (errno != EINTR) child_fail(report_fd, SpawnStep::Stdio, errno);
        }
    }

    if (!p.working_directory.empty() && ::chdir(p.working_directory.c_str()) != 0) {
        child_fail(report_fd, SpawnStep::WorkingDirectory, errno);
    }

    mark_close_on_exec_above_stdio();

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(p.exec_path.c_str(), p.argv.data(), p.envp.data());
    child_fail(report_fd, SpawnStep::Exec, errno);
}

// Finds a bare program name on this program's PATH, as the shell would.
Result<std::string, int> resolve_program(const std::string& program) {
    if (program.empty()) return Err(ENOENT);
    if (program.find('/') != std::string::npos) return program;
    const char* path_env = std::getenv("PATH");
    std::string_view search = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    int first_error = ENOENT;
    while (true) {
        auto colon = search.find(':');
        std::string_view dir = search.substr(0, colon);
        std::string candidate = dir.empty() ? "./" : std::string(dir) + "/";
        candidate += program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            first_error = EACCES;
        }
        if (colon == std::string_view::npos) break;
        search.remove_prefix(colon + 1);
    }
    return Err(first_error);
}

std::vector<std::string> build_environment(const ProcessSpec& spec) {
    std::vector<std::string> entries;
    if (!spec.clear_environment) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            entries.emplace_back(*entry);
        }
    }
    for (const auto& variable : spec.environment) {
        std::string prefix = variable.name + "=";
        bool replaced = false;
        for (auto& entry : entries) {
            if (entry.compare(0, prefix.size(), prefix) == 0) {
                entry = prefix + variable.value;
                replaced = true;
                break;
            }
        }
        if (!replaced) entries.push_back(prefix + variable.value);
    }
    return entries;
}

// The child's end of one standard stream, and for a pipe the parent's end.
struct StreamEnds {
    UniqueFd child;
    UniqueFd parent;
};

Result<StreamEnds, int> open_stream(const Stdio& stdio, bool is_input) {
    StreamEnds ends;
    switch (stdio.mode) {
        case Stdio::Mode::Inherit:
            break;
        case Stdio::Mode::Null: {
            int fd = ::open("/dev/null", (is_input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (fd < 0) return Err(errno);
            ends.child.reset(fd);
            break;
        }
        case Stdio::Mode::Pipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return Err(errno);
            UniqueFd read_end(fds[0]);
            UniqueFd write_end(fds[1]);
            if (is_input) {
                ends.child = std::move(read_end);
                ends.parent = std::move(write_end);
            } else {
                ends.child = std::move(write_end);
                ends.parent = std::move(read_end);
            }
            break;
        }
        case Stdio::Mode::File: {
            int flags = O_CLOEXEC;
            if (is_input) {
                flags |= O_RDONLY;
            } else {
                flags |= O_WRONLY | O_CREAT | (stdio.append ? O_APPEND : O_TRUNC);
            }
            int fd = ::open(stdio.path.c_str(), flags, 0600);
            if (fd < 0) return Err(errno);
            ends.child.reset(fd);
            break;
        }
    }
    return ends;
}

ExitStatus decode(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.code = info.si_status;
    } else {
        status.signal = info.si_status;
        status.code = 128 + info.si_status;
    }
    return status;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void mark_close_on_exec_above_stdio() noexcept {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11 lack the flag: walk the descriptor table instead.
    struct rlimit limit {};
    rlim_t max = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        max = limit.rlim_cur;
    }
    for (rlim_t fd = 3; fd < max; ++fd) {
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

std::string os_error_text(int os_errno) {
    char buffer[256];
    const char* message = ::strerror_r(os_errno, buffer, sizeof(buffer));
    std::string text = message != nullptr ? message : "Unknown error";
    text += " (os error ";
    text += std::to_string(os_errno);
    text += ')';
    return text;
}

ProcessError ProcessError::from_errno(int os_errno) {
    return {os_error_text(os_errno), os_errno};
}

std::string_view spawn_step_name(SpawnStep step) {
    switch (step) {
        case SpawnStep::Prepare:
            return "prepare";
        case SpawnStep::Job:
            return "job";
        case SpawnStep::Stdio:
            return "stdio";
        case SpawnStep::WorkingDirectory:
            return "working directory";
        case SpawnStep::Exec:
            return "exec";
    }
    return "unknown";
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string signal_name(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        if (signal == SIGRTMIN) return "SIGRTMIN";
        return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    }
    if (const char* abbrev = ::sigabbrev_np(signal); abbrev != nullptr) {
        return std::string("SIG") + abbrev;
    }
    return "signal " + std::to_string(signal);
}

std::string ExitStatus::to_string() const {
    std::string text = "exit code: " + std::to_string(code);
    if (signal) {
        text += ", killed by signal " + std::to_string(*signal) + " (" + signal_name(*signal) + ")";
    }
    return text;
}

// ---------------------------------------------------------------------------------------------

struct Child::State {
    std::mutex mutex;
    pid_t pid = 0;
    UniqueFd pidfd;
    std::optional<ExitStatus> status;
    UniqueFd stdin_pipe;
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Child doomed(std::move(*this));  // ends the child this handle held
        state_ = std::move(other.state_);
    }
    return *this;
}

Child::~Child() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->stdin_pipe.reset();
    state_->stdout_pipe.reset();
    state_->stderr_pipe.reset();
    const int pidfd = state_->pidfd.get();
    // The child is not reaped yet, so its pid still pins the group id: the group kill is safe.
    if (pidfd_send_signal(pidfd, SIGKILL) == 0) ::kill(-state_->pid, SIGKILL);
    siginfo_t info{};
    (void)wait_pidfd(pidfd, &info, WEXITED);
}

std::uint32_t Child::pid() const noexcept {
    return static_cast<std::uint32_t>(state_->pid);
}

std::uint32_t Child::process_group() const noexcept {
    return static_cast<std::uint32_t>(state_->pid);
}

Result<std::optional<ExitStatus>, ProcessError> Child::try_wait() {
    std::lock_guard lock(state_->mutex);
    if (state_->status) return state_->status;
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place until the handle is destroyed (see the header).
    if (wait_pidfd(state_->pidfd.get(), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return Err(ProcessError::from_errno(errno));
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    state_->status = decode(info);
    return state_->status;
}

Result<std::optional<ExitStatus>, ProcessError> Child::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto polled = try_wait();
        if (!polled || *polled) return polled;
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) return std::optional<ExitStatus>{};
        // A pidfd becomes readable when its process ends. The lock is not held here, so other
        // threads can kill or poll meanwhile.
        pollfd pfd{};
        pfd.fd = state_->pidfd.get();
        pfd.events = POLLIN;
        int wait_ms = static_cast<int>(std::min<std::int64_t>(remaining.count() + 1, 1 << 30));
        if (::poll(&pfd, 1, wait_ms) < 0 && errno != EINTR) {
            return Err(ProcessError::from_errno(errno));
        }
    }
}

UniqueFd Child::exit_watch() const {
    std::lock_guard lock(state_->mutex);
    return UniqueFd(::fcntl(state_->pidfd.get(), F_DUPFD_CLOEXEC, 0));
}

Result<void, ProcessError> Child::kill() {
    std::lock_guard lock(state_->mutex);
    if (pidfd_send_signal(state_->pidfd.get(), SIGKILL) != 0) {
        return Err(ProcessError::from_errno(errno));
    }
    if (::kill(-state_->pid, SIGKILL) != 0 && errno != ESRCH) {
        return Err(ProcessError::from_errno(errno));
    }
    return Ok;
}

Result<void, ProcessError> Child::terminate() {
    std::lock_guard lock(state_->mutex);
    if (pidfd_send_signal(state_->pidfd.get(), SIGTERM) != 0) {
        return Err(ProcessError::from_errno(errno));
    }
    return Ok;
}

UniqueFd Child::take_stdin() {
    std::lock_guard lock(state_->mutex);
    return std::move(state_->stdin_pipe);
}

UniqueFd Child::take_stdout() {
    std::lock_guard lock(state_->mutex);
    return std::move(state_->stdout_pipe);
}

UniqueFd Child::take_stderr() {
    std::lock_guard lock(state_->mutex);
    return std::move(state_->stderr_pipe);
}

// ---------------------------------------------------------------------------------------------

Result<Child, SpawnError> spawn(const ProcessSpec& spec) {
    if (contains_nul(spec.program))
        return Err(SpawnError{SpawnStep::Prepare, std::string(kArgumentNul), 0});
    for (const auto& arg : spec.args) {
        if (contains_nul(arg))
            return Err(SpawnError{SpawnStep::Prepare, std::string(kArgumentNul), 0});
    }
    for (const auto& variable : spec.environment) {
        if (contains_nul(variable.name) || contains_nul(variable.value)) {
            return Err(SpawnError{SpawnStep::Prepare, std::string(kEnvironmentNul), 0});
        }
    }
    if (contains_nul(spec.working_directory)) {
        return Err(SpawnError{SpawnStep::WorkingDirectory, os_error_text(EINVAL), EINVAL});
    }

    Prepared prepared;
    auto resolved = resolve_program(spec.program);
    if (!resolved) return Err(spawn_error(SpawnStep::Exec, resolved.error()));
    prepared.exec_path = std::move(*resolved);
    if (prepared.exec_path.front() != '/' && !spec.working_directory.empty()) {
        // A relative program path means this program's working directory, not the child's.
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof(cwd)) == nullptr)
            return Err(spawn_error(SpawnStep::Prepare, errno));
        prepared.exec_path = std::string(cwd) + "/" + prepared.exec_path;
    }
    prepared.argv_storage.reserve(spec.args.size() + 1);
    prepared.argv_storage.push_back(spec.program);
    prepared.argv_storage.insert(prepared.argv_storage.end(), spec.args.begin(), spec.args.end());
    prepared.envp_storage = build_environment(spec);
    for (auto& arg : prepared.argv_storage) prepared.argv.push_back(arg.data());
    prepared.argv.push_back(nullptr);
    for (auto& entry : prepared.envp_storage) prepared.envp.push_back(entry.data());
    prepared.envp.push_back(nullptr);
    prepared.working_directory = spec.working_directory;

    StreamEnds streams[3];
    const Stdio* stdio[3] = {&spec.standard_input, &spec.standard_output, &spec.standard_error};
    for (int i = 0; i < 3; ++i) {
        auto ends = open_stream(*stdio[i], i == 0);
        if (!ends) return Err(spawn_error(SpawnStep::Stdio, ends.error()));
        streams[i] = std::move(*ends);
        prepared.stdio_source[i] = streams[i].child.get();
    }

    auto spawner = Spawner::instance();
    if (!spawner) return Err(spawn_error(SpawnStep::Job, spawner.error()));

    std::optional<SpawnError> failure;
    pid_t pid = -1;
    UniqueFd pidfd;
    (*spawner)->run([&] {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            failure = spawn_error(SpawnStep::Prepare, errno);
            return;
        }
        UniqueFd report_read(report[0]);
        UniqueFd report_write(report[1]);
        prepared.parent_pid = ::getpid();
        pid = ::fork();
        if (pid < 0) {
            failure = spawn_error(SpawnStep::Prepare, errno);
            return;
        }
        if (pid == 0) child_exec(prepared, report_write.get());
        report_write.reset();

        // Nobody else waits for this child, so its pid cannot be reused before pidfd_open.
        int opened = pidfd_open(pid, 0);
        int open_errno = errno;

        ChildReport child_report{};
        std::size_t got = 0;
        auto* bytes = reinterpret_cast<char*>(&child_report);
        while (got < sizeof(child_report)) {
            ssize_t n = ::read(report_read.get(), bytes + got, sizeof(child_report) - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got > 0 || opened < 0) {
            if (opened >= 0) ::close(opened);
            // Still unreaped, so both ids are ours. The group matters only when exec succeeded
            // and just the pidfd failed.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
            if (got == sizeof(child_report)) {
                failure =
                    spawn_error(static_cast<SpawnStep>(child_report.step), child_report.os_errno);
            } else if (got > 0) {
                failure = spawn_error(SpawnStep::Exec, EIO);
            } else {
                failure = spawn_error(SpawnStep::Prepare, open_errno);
            }
            return;
        }
        pidfd.reset(opened);
    });
    if (failure) return Err(std::move(*failure));

    auto state = std::make_unique<Child::State>();
    state->pid = pid;
    state->pidfd = std::move(pidfd);
    state->stdin_pipe = std::move(streams[0].parent);
    state->stdout_pipe = std::move(streams[1].parent);
    state->stderr_pipe = std::move(streams[2].parent);
    return Child(std::move(state));
}

}  // namespace ozmira_shared::platform::process
