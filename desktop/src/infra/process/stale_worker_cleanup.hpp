// Stale copies of a singleton worker: a VKM worker must run at most once per connection, so before
// a VKM worker starts, every other process of this user that is a worker of the same adapter kind
// and connection id left behind by a program that is gone (an earlier run that ended abnormally,
// say) is killed, and the start waits until those processes are gone. A copy that another live
// program runs (a second program of the same system account: another profile, a test run) is left
// alone, and the start reports the clash instead: killing it would end that program's session.
//
// A copy belongs to a live program when it carries the owner's mark (kWorkerOwnerVariable and
// kWorkerOwnerNamespaceVariable in the environment it was started with), the mark names its
// parent, and that parent is still listed and not a zombie. The mark holds the owner's id in its
// own pid namespace and that namespace, which are what the parent's listing shows of it whichever
// namespace this program runs in (a program in a container of its own lists its neighbours under
// other ids than they know themselves by). A process's parent changes only when the parent ends:
// a worker whose program died is handed to another parent (the init process or a subreaper), so
// its parent no longer matches its mark, and that proves the program gone; one without a mark
// (started by hand, or by a build that set none) counts as stale. Where the proof cannot be had (a
// parent outside the processes this program sees, or whose namespace the system does not show),
// the copy is left alone as another program's. A copy this program started itself is stale too:
// the supervisor starts a worker only where it runs none for the connection.
//
// A process qualifies only when all of these hold: it is not this program; it runs as this
// program's user (another user's processes are never touched); its arguments hold "--tessaro"
// directly followed by the kind and "--broker-instance" directly followed by the connection id
// (whole arguments, exact and case-sensitive, searched over the whole argument list); and it is
// the worker program: its executable's file name, or the file name of one of its arguments, is
// exactly the program name.
//
// A killed process counts as gone once the process list no longer shows it or shows it as a
// zombie: a zombie holds nothing but its table entry, and one that is not our child is reaped by
// its own parent, not by us.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/platform/process_list.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::process {

using ozmira_shared::platform::process_list::ProcessInfo;

// True when `name` is exactly the worker program's name (no other spelling counts).
bool process_matches_worker_image(std::string_view name, std::string_view program_name);

// Whether a listed process is a copy of the worker of (kind, connection id) that the clean-up may
// kill on behalf of the process `self_pid` running as `self_uid`.
bool is_stale_singleton_worker(const ProcessInfo& process, std::string_view kind,
                               std::string_view connection_id, std::string_view program_name,
                               std::uint32_t self_pid, std::uint32_t self_uid);

// A worker's owner's mark: the owner's id in its own pid namespace, and that namespace when the
// owner knew it.
struct WorkerOwnerMark {
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> pid_namespace;
};

// The live program the copy `process` belongs to, by its id in `processes`, or none when the
// copy is stale: no mark; or its parent, which is not `self_pid` (this program, as listed), is
// gone, a zombie, or provably another process than the mark names.
std::optional<std::uint32_t> live_owner_of(const ProcessInfo& process,
                                           const std::optional<WorkerOwnerMark>& owner_mark,
                                           const std::vector<ProcessInfo>& processes,
                                           std::uint32_t self_pid);

// What the clean-up needs of the system. The real one lists /proc, reads the owner's mark from a
// process's environment, sends SIGKILL and sleeps; tests replace it for the failures no real
// process can be made to show. `self_pid` is this program's id as the list shows it.
struct StaleProcessAccess {
    std::function<ozmira_shared::Result<std::vector<ProcessInfo>, std::string>()> list;
    std::function<std::optional<WorkerOwnerMark>(std::uint32_t pid)> owner_mark;
    std::function<ozmira_shared::Result<void, std::string>(std::uint32_t pid)> kill;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::uint32_t self_pid = 0;
    std::uint32_t self_uid = 0;
};

StaleProcessAccess system_process_access();

struct StaleCleanupTiming {
    std::chrono::milliseconds exit_wait{2'000};
    std::chrono::milliseconds poll_interval{100};
};

// Kills every stale copy and waits for all of them to be gone, then reports a copy another live
// program runs. Failures (texts): the process list's error; "failed to terminate stale singleton
// broker worker" when a kill is refused (at once, even after other kills); "timed out waiting for
// stale singleton broker worker processes to exit: <pid>, <pid>" naming every killed id in kill
// order; "broker worker for adapter '<kind>' instance '<id>' already runs for another Ozmira Halvo
// (process <pid>, worker process <pid>)" naming the first such copy's program and the copy itself.
// With nothing to kill or report it returns at once.
ozmira_shared::Result<void, std::string> clean_stale_singleton_workers(
    std::string_view kind, std::string_view connection_id, std::string_view program_name,
    const StaleProcessAccess& access = system_process_access(), StaleCleanupTiming timing = {});

}  // namespace ozmira_halvo::infra::process
