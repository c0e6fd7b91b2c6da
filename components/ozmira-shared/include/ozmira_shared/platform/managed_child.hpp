// The desktop program's child processes (the local NATS server and the broker workers): started
// inside their own kill-on-close job, stopped with a bounded number of exit polls.
//
// On Linux the job is the child's process group together with its parent-death signal (see
// process.hpp): dropping a `ManagedChild` kills the group and reaps the child, and the kernel
// kills the child when this program ends for any reason, SIGKILL included.
//
// Linux meanings of the Windows-shaped inputs and outputs:
// - Arguments go to the child as they are (argv); there is no command line to quote.
// - The environment is this program's own plus the overrides; names compare case-sensitively,
//   so an override replaces only a variable of exactly that name (in place) or is appended.
// - Only the standard streams reach the child, whatever the inherit-handles flag says: nothing
//   in this program marks other descriptors for a child, and stray ones (sockets holding ports,
//   the web view's) must not leak. Standard output and error are shared with this program;
//   standard input is /dev/null, so a child never reads this program's terminal.
// - The process-creation flags have no Linux counterpart and are accepted unused.
// - Termination is SIGKILL to the group; such a child reports exit code 128 + 9 = 137, with the
//   signal named in its status text ("exit code: 137, killed by signal 9 (SIGKILL)").
// - Exit codes are 0..255, so no exit code is ever mistaken for "still running".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::process::managed_child {

// The record of a started child, owned by whoever started it.
struct ManagedChild {
    // The process handle; its process group is the job. Destroying it ends the child and
    // everything it started.
    ozmira_shared::platform::process::Child process;
    std::uint32_t process_id = 0;
};

// What a managed child is started from.
struct ManagedChildSpec {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment_overrides;
    // Empty: the child starts in this program's working folder.
    std::string working_directory;
    // Names the child in the job failure's log line, and nowhere else.
    std::string label;
};

// Starts the child in its own job. On failure no process exists and nothing is left open; the
// error names the step that failed (an `Exec` failure means the program file is there but could
// not be run) and its text is the system's error ("... (os error N)") or one of
// "process arguments cannot contain NUL characters" / "process environment cannot contain NUL
// characters". A child that cannot be put into its job is never left running without it: the
// start fails, and the log line "[Process] Failed to create kill-on-close job object for
// '<label>'." records it.
ozmira_shared::Result<ManagedChild, ozmira_shared::platform::process::SpawnError>
launch_managed_child(const ManagedChildSpec& spec);

// `launch_managed_child` in this program's working folder, with the error's text alone.
ozmira_shared::Result<ManagedChild, std::string> spawn_managed_child(
    std::string_view program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment_overrides,
    bool inherit_handles, std::uint32_t creation_flags, std::string_view label);

// An ended child's exit code and its status text ("exit code: 3").
struct ChildExitCode {
    std::uint32_t code = 0;
    std::string status;

    friend bool operator==(const ChildExitCode&, const ChildExitCode&) = default;
};

// Reads the child's exit state without waiting: None while it runs.
ozmira_shared::Result<std::optional<ChildExitCode>, std::string> poll_child_exit_code(
    ManagedChild& child);

// Asks the system to end the child (SIGKILL to its group).
ozmira_shared::Result<void, std::string> terminate_process(ManagedChild& child);

// Asks the child to stop in order (SIGTERM to it alone), without waiting: a child that honours it
// winds down and exits by itself; `terminate_and_reap_child` is still the end of one that does not.
ozmira_shared::Result<void, std::string> request_child_stop(ManagedChild& child);

enum class ChildStopMode : std::uint8_t { Terminate, Reap };

std::string_view child_stop_mode_name(ChildStopMode mode);

// What a stop found and did; owners log its debug form and keep it.
struct ChildTerminationOutcome {
    // The child had ended before the stop began; nothing was terminated.
    struct AlreadyExited {
        std::string status;
        friend bool operator==(const AlreadyExited&, const AlreadyExited&) = default;
    };
    // The child ended after the stop began.
    struct Terminated {
        std::string status;
        std::optional<std::string> initial_inspection_error;
        friend bool operator==(const Terminated&, const Terminated&) = default;
    };
    // Termination was requested but the child still ran at the last poll.
    struct TimedOut {
        std::optional<std::string> initial_inspection_error;
        friend bool operator==(const TimedOut&, const TimedOut&) = default;
    };
    // A step of the stop failed.
    struct Failed {
        ChildStopMode stage = ChildStopMode::Terminate;
        std::string detail;
        std::optional<std::string> initial_inspection_error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    std::variant<AlreadyExited, Terminated, TimedOut, Failed> value;

    ChildTerminationOutcome(AlreadyExited v) : value(std::move(v)) {}  // NOLINT
    ChildTerminationOutcome(Terminated v) : value(std::move(v)) {}     // NOLINT
    ChildTerminationOutcome(TimedOut v) : value(std::move(v)) {}       // NOLINT
    ChildTerminationOutcome(Failed v) : value(std::move(v)) {}         // NOLINT

    // True for AlreadyExited and Terminated: the child is known to have ended. TimedOut and
    // Failed mean it may still run.
    bool ended() const noexcept { return value.index() <= 1; }

    // `Terminated { status: "exit code: 137, ...", initial_inspection_error: None }`: the variant
    // name, then its fields in braces; texts quoted and escaped, optional texts as None or
    // Some("..."), the stage by its name.
    std::string debug_string() const;

    friend bool operator==(const ChildTerminationOutcome&,
                           const ChildTerminationOutcome&) = default;
};

// Stops the child: one exit poll (an exited child gives AlreadyExited, untouched); then
// termination, then up to `polls` exit polls with `interval` between two of them (none after the
// last). Blocking. A pause ends early when the child exits, so a clean stop costs only as long as
// the kernel takes to end the child; the bound stays (polls - 1) x interval.
ChildTerminationOutcome terminate_and_reap_child(ManagedChild& child, std::uint32_t polls,
                                                 std::chrono::milliseconds interval);

// The stop algorithm over the three operations it uses. The tests drive it with scripted results
// to reach failures that no real child can be made to produce.
struct ChildStopOperations {
    std::function<ozmira_shared::Result<std::optional<ChildExitCode>, std::string>()> poll;
    std::function<ozmira_shared::Result<void, std::string>()> terminate;
    std::function<void(std::chrono::milliseconds)> pause;
};

ChildTerminationOutcome terminate_and_reap_with(const ChildStopOperations& operations,
                                                std::uint32_t polls,
                                                std::chrono::milliseconds interval);

}  // namespace ozmira_halvo::infra::process::managed_child
