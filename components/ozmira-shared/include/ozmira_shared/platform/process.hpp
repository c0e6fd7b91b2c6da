// Child processes that cannot outlive their owner.
//
// Every child is created by one long-lived spawner thread, in a new process group of its own, with
// the parent-death signal set to SIGKILL. That signal follows the thread that forked, not the
// process, which is why no short-lived caller thread may fork: when the spawner thread (and so
// the program) ends, the kernel kills every direct child. The process group stands in for a
// kill-on-close job: destroying a `Child` kills the whole group (grandchildren included) and
// reaps the child. One difference remains: when this program dies abruptly, the kernel signals
// only the direct child, so a grandchild outlives it unless the child passes the same protection
// on. Our children (the NATS server, the broker workers) start no processes of their own.
//
// Before exec the child re-checks its parent (the parent may have died between fork and the
// prctl call, in which case the death signal would never come), resets its signal mask and
// dispositions, and marks every descriptor but stdio close-on-exec, so nothing the program has
// open (sockets, files, the web view's descriptors) leaks into a child.
//
// Exit status is read through a pidfd with WNOWAIT: the exited child stays a zombie until its
// `Child` is destroyed. This keeps its pid and process-group id reserved for the whole life of the
// handle, so a later kill can never hit an unrelated process that reused the number. Only our own
// children are ever waited for; other parts of the program (the web-view library) start and reap
// processes of their own.
//
// Exit codes: a normal exit with n gives n (0..255, so the Windows "still active" code 259 can
// never be an exit code here); death by signal N gives 128 + N, the shell's convention, with the
// signal named in the status text.
//
// The environment of a child may carry secrets (the local server's token): it is never logged and
// never appears in an error text. Secrets belong in the environment, never on the argument list.
//
// All functions are synchronous and thread-safe; a `Child` may be polled, waited for and killed
// from several threads at once (moving or destroying it, like any object, from one only).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/result.hpp"

namespace ozmira_shared::platform::process {

// The system's message for an errno value followed by " (os error N)", the form in which
// operating-system failures reach users and logs.
std::string os_error_text(int os_errno);

// A failure of a process operation. `message` is the full text; for an operating-system failure
// it is `os_error_text(os_errno)`, otherwise `os_errno` is 0.
struct ProcessError {
    std::string message;
    int os_errno = 0;

    static ProcessError from_errno(int os_errno);
    friend bool operator==(const ProcessError&, const ProcessError&) = default;
};

// The step of a spawn that failed. `Job` is the process group and the parent-death signal: a
// child that cannot be put under them is never started.
enum class SpawnStep : std::uint8_t { Prepare, Job, Stdio, WorkingDirectory, Exec };

std::string_view spawn_step_name(SpawnStep step);

struct SpawnError {
    SpawnStep step = SpawnStep::Prepare;
    std::string message;
    int os_errno = 0;

    friend bool operator==(const SpawnError&, const SpawnError&) = default;
};

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// Where one of the child's standard streams goes.
struct Stdio {
    enum class Mode : std::uint8_t { Inherit, Null, Pipe, File };

    Mode mode = Mode::Inherit;
    std::string path;     // File only
    bool append = false;  // File only, output streams: append instead of truncating

    static Stdio inherit() { return {}; }
    static Stdio null() { return {Mode::Null, {}, false}; }
    static Stdio pipe() { return {Mode::Pipe, {}, false}; }
    // Input reads the file; output creates it (mode 0600) or truncates it, or appends.
    static Stdio file(std::string path, bool append = false) {
        return {Mode::File, std::move(path), append};
    }
};

struct EnvironmentVariable {
    std::string name;
    std::string value;
};

struct ProcessSpec {
    // A path (absolute, or relative to the working directory of this program even when the
    // child is given another one), or a bare name looked up in this program's PATH.
    std::string program;
    // The arguments after argv[0]; argv[0] is `program` as given.
    std::vector<std::string> args;
    // The child's environment starts from this program's own, or from nothing when
    // `clear_environment` is set; `environment` then sets each name (replacing an inherited value
    // in place, appending a new name). Names compare case-sensitively, as on every Unix.
    bool clear_environment = false;
    std::vector<EnvironmentVariable> environment;
    // Empty: the child starts in this program's working directory.
    std::string working_directory;
    Stdio standard_input;
    Stdio standard_output;
    Stdio standard_error;
};

// How a child ended.
struct ExitStatus {
    int code = 0;               // n for a normal exit with n; 128 + N for death by signal N
    std::optional<int> signal;  // N when the child was killed by a signal

    bool success() const noexcept { return code == 0 && !signal; }
    // "exit code: 3" or "exit code: 137, killed by signal 9 (SIGKILL)".
    std::string to_string() const;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "SIGKILL", "SIGRTMIN+2", or "signal 99" for a number the system does not name.
std::string signal_name(int signal);

// A running (or exited, not yet released) child process and its process group.
class Child {
public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills the process group (grandchildren included) and reaps the child. Blocks only for as
    // long as the kernel takes to end a SIGKILLed process.
    ~Child();

    std::uint32_t pid() const noexcept;
    // The process group the child leads, which stands in for its job.
    std::uint32_t process_group() const noexcept;

    // Non-blocking: the exit status once the child has ended, nothing while it runs. The status
    // is cached; later calls return it without asking the system again.
    Result<std::optional<ExitStatus>, ProcessError> try_wait();
    // Waits up to `timeout` for the child to end; nothing when it still runs then.
    Result<std::optional<ExitStatus>, ProcessError> wait_for(std::chrono::milliseconds timeout);

    // A descriptor of the caller's own that becomes readable once the child has ended (a copy of
    // the process descriptor), for waiting on several children in one poll. Reading it gives
    // nothing; the exit is still collected through this handle. Invalid when the system refuses
    // a copy (out of descriptors).
    UniqueFd exit_watch() const;

    // Sends SIGKILL to the child and to its process group. Succeeds when the child had already
    // ended but was not yet released. Fails (ESRCH) only when something outside this handle reaped
    // the child, in which case the group is left alone: its id may already belong to another.
    Result<void, ProcessError> kill();
    // Sends SIGTERM to the child alone (not its group): asks it to end in its own way. It may
    // take its time or ignore it; `kill` remains the end that cannot be refused. Succeeds when
    // the child had already ended but was not yet released.
    Result<void, ProcessError> terminate();

    // The parent's ends of the pipes asked for with Stdio::pipe(); each can be taken once.
    UniqueFd take_stdin();
    UniqueFd take_stdout();
    UniqueFd take_stderr();

    struct State;

private:
    friend Result<Child, SpawnError> spawn(const ProcessSpec& spec);
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Marks every descriptor above the standard streams close-on-exec. For a program about to replace
// its own image (a restart): sockets, files and pipes opened without the flag would otherwise
// stay open, unseen and never closed, in the new image. Async-signal-safe.
void mark_close_on_exec_above_stdio() noexcept;

// Starts a child through the spawner thread. On failure no process is left behind and no
// descriptor stays open. Texts that contain a NUL fail before anything is started, with
// "process arguments cannot contain NUL characters" (program or arguments) or
// "process environment cannot contain NUL characters".
Result<Child, SpawnError> spawn(const ProcessSpec& spec);

}  // namespace ozmira_shared::platform::process
