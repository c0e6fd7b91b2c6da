// A snapshot of the machine's processes, read from /proc.
//
// Used to find copies of our own child programs left over from an earlier run (by name,
// arguments or executable image) and to decide whether their owner is still alive. Processes come
// and go while the snapshot is taken: one that vanishes half-way is simply left out, and fields
// the system refuses to show (another user's executable link, a zombie's arguments) are empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::platform::process_list {

struct ProcessInfo {
    std::uint32_t pid = 0;
    // The kernel's name of the process (at most 15 bytes, usually the executable's file name).
    std::string name;
    // None for the roots of the process tree (the init process, kernel threads).
    std::optional<std::uint32_t> parent_pid;
    // The full argument list, argv[0] included. Empty for kernel threads and zombies.
    std::vector<std::string> arguments;
    // The executable the process runs; None when the system does not show it. A binary replaced
    // or deleted since the start shows with the kernel's " (deleted)" suffix.
    std::optional<std::string> executable_path;
    // Ended but not yet reaped by its parent: it holds no resources beyond its table entry.
    bool zombie = false;
    // The user the process runs as (its real user id); None when the system does not show it.
    std::optional<std::uint32_t> uid;
    // Its id inside its own pid namespace (the last of the kernel's "NSpid" ids): what the process
    // itself takes for its pid. Equal to `pid` for a process of this program's namespace; None when
    // the system does not show it.
    std::optional<std::uint32_t> namespace_pid;
    // Its pid namespace, by the namespace's inode number; None when the system does not show it
    // (another user's process).
    std::optional<std::uint64_t> pid_namespace;
};

// This process's own pid namespace (the inode number `ProcessInfo::pid_namespace` holds), if the
// system shows it.
std::optional<std::uint64_t> own_pid_namespace();

// This process's id as /proc lists it, which differs from getpid() when /proc belongs to an
// outer pid namespace than the process's own; getpid() when /proc does not say.
std::uint32_t own_listed_pid();

// Every process, in ascending pid order.
Result<std::vector<ProcessInfo>, process::ProcessError> list_processes();

// One process; None when no process with that id exists.
std::optional<ProcessInfo> read_process(std::uint32_t pid);

// The value of the variable `name` in the environment process `pid` started with (what its
// /proc entry shows: the environment it was exec'ed with). None when the process is gone, its
// environment cannot be read (another user's) or holds no such variable.
std::optional<std::string> read_process_environment_variable(std::uint32_t pid,
                                                             std::string_view name);

// The processes whose executable is the file at `image_path` (compared after resolving symbolic
// links and relative parts, so any spelling of the path finds them).
Result<std::vector<ProcessInfo>, process::ProcessError> find_processes_by_image(
    std::string_view image_path);

// The executable of this program.
Result<std::string, process::ProcessError> current_executable_path();

// Sends SIGKILL to one process that is not necessarily our child (a stale copy of a child
// program). Success means the signal was delivered, not that the process has ended yet.
Result<void, process::ProcessError> kill_process(std::uint32_t pid);

}  // namespace ozmira_shared::platform::process_list
