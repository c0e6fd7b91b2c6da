// The broker worker supervisor: the managed state that owns every broker worker process of the
// desktop program, one `tessaro` per connected adapter instance.
//
// Workers are keyed by "<kind>-<connection id>", both exactly as the caller passed them (no
// trimming, no case folding: "CQG-a" and "cqg-a" are two keys, and a look-up finds only the
// spelling a worker was started with). The key is also the worker's lease in the start fence, an
// admission registry whose lease numbers are the worker generations: 1 for the first start of a
// run, never reused, and handed to the worker in OZMIRA_WORKER_GENERATION so that it accepts a
// shared disconnect only when it names this very process.
//
// A start admits its lease (Admitted, key in the starting claims), commits to launching the
// process (Started; counted as a pending spawn commit), launches it and registers it (Committed,
// entry in the worker map). Inspections, retirements and stops take an entry out of the map and
// claim its key while they work on it, then put it back or end it. The terminal shutdown closes
// everything for good: no new start, no lease moving forward, no spawn commit, and waits a bounded
// time for the claims and commits in flight before it stops every registered worker: each is
// first asked to stop in order (its termination signal), all of them together, and only one that
// has not ended when that wait is over is killed. One line per worker says which way it ended.
//
// Locks: the worker map mutex (maps, claims, shutdown state) may be held while the start fence's
// own mutex is taken, never the reverse; the spawn-commit mutex is always taken alone. No lock is
// held while a process is launched, probed, killed or waited for.
//
// Exits. A watch thread waits on every registered worker's process: when one ends while it is
// registered and nobody is stopping or inspecting it, the process is reaped at once (no zombie is
// left) and its exit logged, a WARN with the exit status or the signal that ended it, unless a
// shared disconnect asked the worker to stop (`expect_exit`). The worker stays registered, marked
// ended, so that its route is still the connection's current one while the exit handler hears of
// it (the program runs the connection's loss handling there), and so that the next inspection or
// start of its key finds it ended, reports or retires it, as for any worker that has exited.
//
// Starts, inspections, retirements and stops block (process creation, waits on processes, up to a
// few seconds): they run on the blocking pool (`ensure_worker_task`, `retire_worker_task`) or on
// the exit path, never on the asynchronous runtime's own threads. Lookups take the map mutex only
// for the look-up.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "infra/process/broker_worker_process.hpp"
#include "ozmira_runtime_safety/admission_registry.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/platform/managed_child.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::infra::adapters {

using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::AuthDisconnectRequest;
using process::WorkerNatsAccess;
using process::managed_child::ChildExitCode;
using process::managed_child::ManagedChild;

// The outcome of one stop: AlreadyExited and Terminated mean the process is gone; TimedOut and
// Failed mean it may still run.
using WorkerTermination = process::managed_child::ChildTerminationOutcome;
using WorkerLease = ozmira_runtime_safety::OwnerLease<std::string>;
using WorkerLeasePhase = ozmira_runtime_safety::AdmissionPhase;

inline constexpr std::string_view kBrokerWorkerLeaseOwner = "broker-worker";

// "<kind>-<connection id>", both as given.
std::string worker_key(std::string_view kind, std::string_view connection_id);
// The same with the kind's name.
std::string worker_key(TessaroKind kind, std::string_view connection_id);

// One registered worker: its key, the lease of the start that launched it (its generation is
// `lease.lease_number`) and the process with its job. Owns the process: dropping an entry that was
// not handed on kills the job. Once the exit watch has reaped a process that ended by itself,
// `reaped` holds its exit and `child` no longer holds a process (only its former id).
struct WorkerEntry {
    std::string worker_key;
    WorkerLease lease;
    ManagedChild child;
    std::optional<ChildExitCode> reaped;
};

// A registered worker that ended by itself: its route identity and how it ended.
struct WorkerExit {
    AuthDisconnectRequest route;
    ChildExitCode exit;
};
using WorkerExitHandler = std::function<void(const WorkerExit&)>;

// How a start that raised no error ended.
enum class SpawnOutcome : std::uint8_t {
    Started = 0,  // launched and registered, or the launch was fenced by the terminal shutdown
    DuplicateInFlight = 1,  // another start, inspection or stop of the key is in flight
    AlreadyRunning = 2,     // the registered worker still runs and was kept
    ShuttingDown = 3,       // the terminal shutdown is active
};

std::string_view spawn_outcome_name(SpawnOutcome outcome);

struct UnresolvedWorker {
    std::string worker_key;
    WorkerTermination outcome;

    friend bool operator==(const UnresolvedWorker&, const UnresolvedWorker&) = default;
};

// What a shutdown did: the keys it stopped (in stop order), the workers it could not show to be
// gone, and why it could not do its work in full.
struct WorkerShutdownReport {
    std::vector<std::string> stopped_workers;
    std::vector<UnresolvedWorker> unresolved_workers;
    std::optional<std::string> coordinator_error;

    bool complete() const { return unresolved_workers.empty() && !coordinator_error; }
    friend bool operator==(const WorkerShutdownReport&, const WorkerShutdownReport&) = default;
};

// "<key>: <outcome's debug form>" for each unresolved worker, for log fields.
std::vector<std::string> describe_unresolved_workers(const WorkerShutdownReport& report);

enum class TerminalShutdownPhase : std::uint8_t {
    idle = 0,
    running = 1,
    completed = 2,
    incomplete = 3
};

// What the supervisor does to processes. The system's operations by default; tests replace them
// for the failures no real process can be made to show (a kill that does not take, a probe that
// fails).
struct WorkerProcessOperations {
    // The exit state without waiting: none while the process runs.
    std::function<ozmira_shared::Result<std::optional<ChildExitCode>, std::string>(ManagedChild&)>
        poll;
    // Kill, then up to 20 exit polls 100 ms apart.
    std::function<WorkerTermination(ManagedChild&)> stop;
    // The ordered stop the terminal shutdown asks for first: the worker's termination signal
    // (SIGTERM), on which it ends its broker session and exits by itself; not waited for.
    std::function<ozmira_shared::Result<void, std::string>(ManagedChild&)> request_stop;
    // Waits at most the given time for the process to end; whether it has.
    std::function<bool(ManagedChild&, std::chrono::milliseconds)> wait_exit;
    // The stale copies of a singleton (VKM) worker, killed and waited for.
    std::function<ozmira_shared::Result<void, std::string>(
        std::string_view kind, std::string_view connection_id, std::string_view program_name)>
        clean_stale;

    static WorkerProcessOperations system();
};

struct BrokerWorkerSupervisorOptions {
    process::WorkerProgramFolders program_folders;
    WorkerProcessOperations operations = WorkerProcessOperations::system();
    // How long a retirement waits for starts, inspections and stops of its key.
    std::chrono::milliseconds retire_wait{2'000};
};

class BrokerWorkerSupervisor {
public:
    // Starts the exit watch thread.
    explicit BrokerWorkerSupervisor(BrokerWorkerSupervisorOptions options);
    // Runs the terminal shutdown (2-second drain); a supervisor already shut down stops nothing.
    // Then ends the exit watch.
    ~BrokerWorkerSupervisor();
    BrokerWorkerSupervisor(const BrokerWorkerSupervisor&) = delete;
    BrokerWorkerSupervisor& operator=(const BrokerWorkerSupervisor&) = delete;

    // ---- look-ups ------------------------------------------------------------------------------

    // The route identity of the registered worker of (kind, connection id): the kind and the
    // connection id as passed and the worker's generation. None when no worker is registered
    // under exactly that key (or it is taken out for an inspection or a stop). Whether the process
    // still lives is not checked.
    std::optional<AuthDisconnectRequest> find_worker(std::string_view kind,
                                                     std::string_view connection_id) const;
    std::optional<AuthDisconnectRequest> find_worker(TessaroKind kind,
                                                     std::string_view connection_id) const;

    // ---- start ---------------------------------------------------------------------------------

    // Starts the worker of a configured adapter instance, unless one runs. The kind is read as a
    // kind ("BW0001.tessaroRuntimeNotConfigured" when it is none); the instance must be in the
    // runtime configuration (loaded first when it is not yet), matched with blanks around kind and
    // id ignored and ASCII letters compared in either case ("BW0001.tessaroRuntimeNotConfigured"
    // otherwise). The worker then starts with the kind and connection id exactly as passed (its key
    // and its command line) and the local server's address and secret from the application's
    // NatsConnectionManager. Blocking.
    ozmira_shared::Result<SpawnOutcome> ensure_worker(const platform::shell::AppHandle& app,
                                                      std::string_view kind,
                                                      std::string_view connection_id);

    // The start itself, without the configuration check; kind and connection id are used exactly
    // as passed. Errors (all "BW0001.tessaroStartupFailed" unless said otherwise): the kind does
    // not read as a kind ("BW0001.tessaroRuntimeNotConfigured"); kind and connection id form no
    // subject (refused before admission: no generation taken, nothing started); the registered
    // worker could not be inspected, or had exited and could not be retired; another key's worker
    // would answer on the same subjects; the stale clean-up failed (code BW0005); the program is
    // missing, is no program or may not be run ("BW0001.tessaroRuntimeMissing"); the launch
    // failed otherwise, `status` the system's error as it is. After an error the key's worker map
    // entry is as it was and no claim or unlaunched lease is left behind. Blocking.
    ozmira_shared::Result<SpawnOutcome> spawn_worker(std::string_view kind,
                                                     std::string_view connection_id,
                                                     const WorkerNatsAccess& nats);
    // The same with the kind's name.
    ozmira_shared::Result<SpawnOutcome> spawn_worker(TessaroKind kind,
                                                     std::string_view connection_id,
                                                     const WorkerNatsAccess& nats);

    // ---- liveness and retirement ---------------------------------------------------------------

    // Success when the key has no registered worker or its process runs (it is put back). A worker
    // whose process has ended is forgotten (its lease removed) and reported: BW0001 with `worker`
    // and `status`, "BW0001.tessaroRuntimeMissing" for the loader's exit code 127 (a library the
    // program needs is missing), else "BW0001.tessaroStartupFailed". A process that cannot be
    // probed is stopped (or put back when the stop does not succeed) and reported likewise.
    ozmira_shared::Result<void> check_worker_alive(std::string_view worker_key);

    // Ends the worker of one key: waits up to the retire wait while a start, inspection or stop of
    // the key is in flight ("AM0001.runtimeCleanupFailed" when that does not end); with an
    // expected generation, refuses to end a worker of another generation ("AM0001.staleEdit");
    // stops the process; a stop that does not succeed puts the worker back and fails with
    // "AM0001.runtimeCleanupFailed". No registered worker: success.
    ozmira_shared::Result<void> retire_worker(std::string_view worker_key,
                                              std::optional<std::uint64_t> expected_generation);

    // ---- exits ---------------------------------------------------------------------------------

    // Who hears of a registered worker that ended by itself and unasked: called on the exit watch
    // thread once the process is reaped and the exit logged, with no lock of the supervisor held,
    // while the worker is still registered (ended). Replaces the handler set before; none: exits
    // are only logged. Not called once the terminal shutdown has begun.
    void set_exit_handler(WorkerExitHandler handler);
    // The worker of exactly this route is being asked to stop (the shared disconnect): its exit is
    // logged as asked for and handed to no handler. Nothing when no such worker is registered.
    void expect_exit(const AuthDisconnectRequest& route);

    // ---- shutdown ------------------------------------------------------------------------------

    // Terminal: once per supervisor. Refuses every later start, closes the start fence and the
    // spawn commits, waits up to `drain` for claims and spawn commits in flight, stops every
    // registered worker and records the outcome; a later call returns an empty report (after a
    // complete shutdown), the recorded one (after an incomplete one), or "terminal broker-worker
    // shutdown is still in progress" while one runs. Non-terminal: stops every registered worker
    // and leaves the supervisor open; workers it cannot stop are put back. Blocking.
    WorkerShutdownReport shutdown_all(bool terminal, std::chrono::milliseconds drain);

    // ---- observation ---------------------------------------------------------------------------

    TerminalShutdownPhase terminal_shutdown_phase() const;
    std::optional<WorkerShutdownReport> terminal_shutdown_outcome() const;
    // The process id of the registered worker of the key (once it has ended and been reaped, the
    // id it had, which the system may since have given to another process).
    std::optional<std::uint32_t> worker_process_id(std::string_view worker_key) const;

    struct Claims {
        std::vector<std::string> starting;
        std::vector<std::string> inspecting;
        std::vector<std::string> stopping;
        std::uint64_t pending_spawn_commits = 0;
    };
    Claims claims() const;
    // The key's lease in the start fence with its phase.
    std::optional<ozmira_runtime_safety::PhasedLease<std::string>> current_lease(
        std::string_view worker_key) const;

private:
    class StartClaimGuard;
    class InspectionClaimGuard;
    class SpawnCommitGuard;
    struct StopResult {
        WorkerEntry entry;
        WorkerTermination outcome;
    };

    using Lock = std::unique_lock<std::mutex>;

    // Ends one worker whose entry the caller took out of the map (or never put in), without any
    // lock held: releases its lease, kills and polls the process, logs the outcome, then removes
    // the lease (gone) or restores it (unresolved). A lease that was already stale is left alone
    // ("Ignored stale worker cleanup request." names `caller_key`).
    StopResult stop_worker(std::string_view caller_key, WorkerEntry entry);
    // Registers a launched worker (Started -> Committed, then into the map) unless the terminal
    // shutdown fenced it, in which case the process is stopped. True when registered.
    bool commit_spawned_worker(const std::string& key, const WorkerLease& lease, WorkerEntry entry);
    // Puts entries taken out back into the map while they are still current, the supervisor is
    // open and their key is free; the others are stopped as "stale".
    void restore_worker_entry(const std::string& key, WorkerEntry entry);
    void restore_worker_entries(std::vector<std::pair<std::string, WorkerEntry>> entries);
    void release_inspection_claim(const std::string& key);
    void release_reaping_claim(const std::string& key);
    // Waits, up to the retire wait, while the exit watch handles the key's worker (map mutex held
    // by `lock`).
    void wait_out_reaping(std::unique_lock<std::mutex>& lock, const std::string& key);
    void release_stop_claims(const std::vector<std::string>& keys);
    void release_start_claim(const std::string& key, const WorkerLease& lease);
    void resolve_spawn_commit();

    // The entry's exit state: its recorded exit once reaped, else the process's.
    ozmira_shared::Result<std::optional<ChildExitCode>, std::string> poll_entry(WorkerEntry& entry);
    // The exit watch thread: its start and end, its body, its wake-up, and what it does for one
    // process that ended: settled (reaped and reported, or no longer its to judge), claimed (an
    // inspection or a stop has the key now: looked at again at the next wake-up), or unproven
    // (its probe does not show it ended: left to the inspections).
    enum class EndedWorker : std::uint8_t { settled, claimed, unproven };
    void start_exit_watch();
    void end_exit_watch();
    void watch_exits();
    void wake_exit_watch();
    EndedWorker worker_ended(const std::string& key, std::uint64_t generation);

    bool entry_is_current(const WorkerEntry& entry) const;
    bool key_claimed(const std::string& key) const;  // map mutex held
    // Another key whose worker would use the subjects of `scope` (map mutex held).
    std::optional<std::string> colliding_key(const ozmira_shared::nats::BrokerSubjectScope& scope,
                                             const std::string& key) const;
    std::vector<std::pair<std::string, WorkerEntry>> take_all_workers(
        bool claim_stops);  // map mutex held

    ozmira_shared::Result<SpawnOutcome> launch_admitted(std::string_view kind,
                                                        std::string_view connection_id,
                                                        const std::string& key,
                                                        const WorkerLease& lease,
                                                        const WorkerNatsAccess& nats);
    WorkerShutdownReport shutdown_terminal(std::chrono::milliseconds drain);
    WorkerShutdownReport shutdown_open();
    void stop_taken(std::vector<std::pair<std::string, WorkerEntry>>& taken,
                    WorkerShutdownReport& report,
                    std::vector<std::pair<std::string, WorkerEntry>>& unresolved);
    // The ordered stop of every taken worker still running, then one wait of `wait` for all of
    // them; each one's way of ending logged. What has not ended is left to `stop_taken`.
    void ask_taken_to_stop(std::vector<std::pair<std::string, WorkerEntry>>& taken,
                           std::chrono::milliseconds wait);

    BrokerWorkerSupervisorOptions options_;
    ozmira_runtime_safety::AdmissionRegistry<std::string> start_fence_;

    mutable std::mutex map_mutex_;
    std::condition_variable workers_changed_;
    std::unordered_map<std::string, WorkerEntry> workers_;
    std::unordered_map<std::string, WorkerLease> starting_workers_;
    std::unordered_set<std::string> inspecting_workers_;
    // The keys whose worker's exit the exit watch is handling (reaping it, telling the handler):
    // starts and inspections of such a key wait for it instead of being refused.
    std::unordered_set<std::string> reaping_workers_;
    std::unordered_set<std::string> stopping_workers_;
    bool shutting_down_ = false;
    TerminalShutdownPhase terminal_phase_ = TerminalShutdownPhase::idle;
    std::optional<WorkerShutdownReport> terminal_outcome_;

    mutable std::mutex spawn_mutex_;
    std::condition_variable spawn_commits_changed_;
    std::uint64_t pending_spawn_commits_ = 0;
    bool spawn_commits_closed_ = false;

    // Map mutex: the generation whose exit a shared disconnect asked for, by key; the watch's end.
    std::unordered_map<std::string, std::uint64_t> expected_exits_;
    bool exit_watch_ending_ = false;
    std::mutex exit_handler_mutex_;  // taken alone
    WorkerExitHandler exit_handler_;
    ozmira_shared::platform::process::UniqueFd exit_watch_wakeup_;  // an eventfd
    std::thread exit_watch_;
};

// True only while all of these hold, tested in this order: the session identity is still the
// signed-in one and the program accepts work; the revision token is still the connection's
// current one; the registered worker of (route's kind, connection id) has exactly the route's
// identity; the connection has a record; the route's adapter type is exactly "ctp" and the record
// is a connected, enabled CTP connection. The settlement paths use it to know that the CTP worker
// they talk to is still the current one.
bool worker_for_connection(const platform::shell::AppHandle& app, std::string_view connection_id,
                           std::string_view session_identity, std::uint64_t revision_token,
                           const AuthDisconnectRequest& expected_route);

// ---- blocking-task entry points
// ------------------------------------------------------------------

// `ensure_worker` on the blocking pool of the calling task's runtime. A task that ends without a
// result (it threw, or the runtime went away) gives `if_task_failed`. The supervisor must be
// registered.
boost::asio::awaitable<ozmira_shared::Result<SpawnOutcome>> ensure_worker_task(
    platform::shell::AppHandle app, std::string kind, std::string connection_id,
    ApiError if_task_failed);

// `retire_worker` on the blocking pool: with a route, the key of the route's kind and connection
// with the route's generation checked; without one, the key of (kind, connection id) unchecked.
boost::asio::awaitable<ozmira_shared::Result<void>> retire_worker_task(
    platform::shell::AppHandle app, std::string kind, std::string connection_id,
    std::optional<AuthDisconnectRequest> route, ApiError if_task_failed);

// The shutdown on the blocking pool: terminal with a 2-second drain, or non-terminal without one.
// No supervisor: no report. A blocking task that fails is logged ("[BrokerWorker] Blocking
// shutdown task failed.") and reported as "broker-worker shutdown task failed: <cause>".
struct StopBrokerWorkersOutcome {
    std::optional<WorkerShutdownReport> report;
    std::optional<std::string> task_error;
};
boost::asio::awaitable<StopBrokerWorkersOutcome> stop_broker_workers_blocking(
    std::shared_ptr<BrokerWorkerSupervisor> supervisor, bool terminal);

// The mapping of the shutdown task's join result (its failure's text, or the report).
StopBrokerWorkersOutcome log_worker_shutdown_task_failure(
    ozmira_shared::Result<WorkerShutdownReport, std::string> joined);

}  // namespace ozmira_halvo::infra::adapters
