// The supervisor's state, look-ups, claims and the one way a worker process ends (`stop_worker`);
// starts are in worker_start.cpp, inspections and retirements in worker_liveness.cpp, shutdowns
// in worker_shutdown.cpp.
#include "adapters/worker_supervisor.hpp"

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/worker_supervisor_internal.hpp"
#include "infra/process/stale_worker_cleanup.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::infra::adapters {

using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

std::string debug_optional(const std::optional<std::string>& text) {
    std::string out;
    ozmira_shared::utils::text::append_debug_optional(out, text);
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    ozmira_shared::utils::text::append_debug_quoted(out, text);
    return out;
}

void log_stop_outcome(const std::string& worker, const WorkerTermination& outcome) {
    using Outcome = WorkerTermination;
    if (const auto* v = std::get_if<Outcome::AlreadyExited>(&outcome.value)) {
        OZ_LOG_INFO(kSupervisorTarget,
                    "[BrokerWorker] Worker '{}' was already stopped with status {}.", worker,
                    v->status);
    } else if (const auto* v = std::get_if<Outcome::Terminated>(&outcome.value)) {
        log_fields(
            Level::Info, kSupervisorTarget,
            fmt::format("[BrokerWorker] Worker '{}' terminated with status {}.", worker, v->status),
            {{"initial_inspection_error", debug_optional(v->initial_inspection_error)}});
    } else if (const auto* v = std::get_if<Outcome::TimedOut>(&outcome.value)) {
        log_fields(Level::Error, kSupervisorTarget,
                   fmt::format("[BrokerWorker] Timed out reaping worker '{}'; caller will continue "
                               "its shutdown policy.",
                               worker),
                   {{"initial_inspection_error", debug_optional(v->initial_inspection_error)}});
    } else if (const auto* v = std::get_if<Outcome::Failed>(&outcome.value)) {
        log_fields(Level::Error, kSupervisorTarget,
                   fmt::format("[BrokerWorker] Failed to stop worker '{}'; caller will continue "
                               "its shutdown policy.",
                               worker),
                   {{"stage", std::string(process::managed_child::child_stop_mode_name(v->stage))},
                    {"detail", debug_quoted(v->detail)},
                    {"initial_inspection_error", debug_optional(v->initial_inspection_error)}});
    }
}

}  // namespace

std::string worker_key(std::string_view kind, std::string_view connection_id) {
    std::string key(kind);
    key += '-';
    key += connection_id;
    return key;
}

std::string worker_key(TessaroKind kind, std::string_view connection_id) {
    return worker_key(domain::broker_connection_dm::tessaro_kind_name(kind), connection_id);
}

std::string_view spawn_outcome_name(SpawnOutcome outcome) {
    switch (outcome) {
        case SpawnOutcome::Started:
            return "Started";
        case SpawnOutcome::DuplicateInFlight:
            return "DuplicateInFlight";
        case SpawnOutcome::AlreadyRunning:
            return "AlreadyRunning";
        case SpawnOutcome::ShuttingDown:
            return "ShuttingDown";
    }
    return "Started";
}

std::vector<std::string> describe_unresolved_workers(const WorkerShutdownReport& report) {
    std::vector<std::string> texts;
    texts.reserve(report.unresolved_workers.size());
    for (const auto& worker : report.unresolved_workers)
        texts.push_back(worker.worker_key + ": " + worker.outcome.debug_string());
    return texts;
}

WorkerProcessOperations WorkerProcessOperations::system() {
    namespace mc = process::managed_child;
    WorkerProcessOperations operations;
    operations.poll = [](ManagedChild& child) { return mc::poll_child_exit_code(child); };
    operations.stop = [](ManagedChild& child) {
        return mc::terminate_and_reap_child(child, kStopPolls, kStopPollInterval);
    };
    operations.request_stop = [](ManagedChild& child) { return mc::request_child_stop(child); };
    operations.wait_exit = [](ManagedChild& child, std::chrono::milliseconds wait) {
        auto ended = child.process.wait_for(wait);
        return ended && ended->has_value();
    };
    operations.clean_stale = [](std::string_view kind, std::string_view connection_id,
                                std::string_view program) {
        return process::clean_stale_singleton_workers(kind, connection_id, program);
    };
    return operations;
}

BrokerWorkerSupervisor::BrokerWorkerSupervisor(BrokerWorkerSupervisorOptions options)
    : options_(std::move(options)) {
    start_exit_watch();
}

BrokerWorkerSupervisor::~BrokerWorkerSupervisor() {
    OZ_LOG_INFO(kSupervisorTarget, "[BrokerWorkerSupervisor] Drop called. Stopping all workers...");
    (void)shutdown_all(true, kTerminalDrain);
    end_exit_watch();
}

// ---- look-ups
// ------------------------------------------------------------------------------------

std::optional<AuthDisconnectRequest> BrokerWorkerSupervisor::find_worker(
    std::string_view kind, std::string_view connection_id) const {
    const auto key = worker_key(kind, connection_id);
    std::lock_guard lock(map_mutex_);
    const auto found = workers_.find(key);
    if (found == workers_.end()) return std::nullopt;
    return AuthDisconnectRequest{std::string(kind), std::string(connection_id),
                                 found->second.lease.lease_number};
}

std::optional<AuthDisconnectRequest> BrokerWorkerSupervisor::find_worker(
    TessaroKind kind, std::string_view connection_id) const {
    return find_worker(domain::broker_connection_dm::tessaro_kind_name(kind), connection_id);
}

TerminalShutdownPhase BrokerWorkerSupervisor::terminal_shutdown_phase() const {
    std::lock_guard lock(map_mutex_);
    return terminal_phase_;
}

std::optional<WorkerShutdownReport> BrokerWorkerSupervisor::terminal_shutdown_outcome() const {
    std::lock_guard lock(map_mutex_);
    return terminal_outcome_;
}

std::optional<std::uint32_t> BrokerWorkerSupervisor::worker_process_id(std::string_view key) const {
    std::lock_guard lock(map_mutex_);
    const auto found = workers_.find(std::string(key));
    if (found == workers_.end()) return std::nullopt;
    return found->second.child.process_id;
}

BrokerWorkerSupervisor::Claims BrokerWorkerSupervisor::claims() const {
    Claims claims;
    {
        std::lock_guard lock(map_mutex_);
        for (const auto& [key, lease] : starting_workers_) claims.starting.push_back(key);
        claims.inspecting.assign(inspecting_workers_.begin(), inspecting_workers_.end());
        // The exit watch's handling of a worker is an inspection of a kind.
        claims.inspecting.insert(claims.inspecting.end(), reaping_workers_.begin(),
                                 reaping_workers_.end());
        claims.stopping.assign(stopping_workers_.begin(), stopping_workers_.end());
    }
    std::lock_guard lock(spawn_mutex_);
    claims.pending_spawn_commits = pending_spawn_commits_;
    return claims;
}

std::optional<ozmira_runtime_safety::PhasedLease<std::string>>
BrokerWorkerSupervisor::current_lease(std::string_view key) const {
    return start_fence_.lookup(key);
}

ozmira_shared::Result<std::optional<ChildExitCode>, std::string> BrokerWorkerSupervisor::poll_entry(
    WorkerEntry& entry) {
    if (entry.reaped) return std::optional<ChildExitCode>{*entry.reaped};
    return options_.operations.poll(entry.child);
}

bool BrokerWorkerSupervisor::key_claimed(const std::string& key) const {
    return starting_workers_.contains(key) || inspecting_workers_.contains(key) ||
           reaping_workers_.contains(key) || stopping_workers_.contains(key);
}

bool BrokerWorkerSupervisor::entry_is_current(const WorkerEntry& entry) const {
    const auto current = start_fence_.lookup(entry.worker_key);
    return current && current->lease.resource == entry.lease.resource &&
           current->lease.identity_generation == entry.lease.identity_generation;
}

// ---- claims
// --------------------------------------------------------------------------------------

void BrokerWorkerSupervisor::release_inspection_claim(const std::string& key) {
    {
        std::lock_guard lock(map_mutex_);
        inspecting_workers_.erase(key);
        workers_changed_.notify_all();
    }
    // An exit the watch saw while the key was claimed is looked at again.
    wake_exit_watch();
}

void BrokerWorkerSupervisor::release_reaping_claim(const std::string& key) {
    {
        std::lock_guard lock(map_mutex_);
        reaping_workers_.erase(key);
        workers_changed_.notify_all();
    }
    wake_exit_watch();
}

void BrokerWorkerSupervisor::wait_out_reaping(std::unique_lock<std::mutex>& lock,
                                              const std::string& key) {
    const auto deadline = std::chrono::steady_clock::now() + options_.retire_wait;
    workers_changed_.wait_until(lock, deadline, [&] { return !reaping_workers_.contains(key); });
}

void BrokerWorkerSupervisor::release_stop_claims(const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    {
        std::lock_guard lock(map_mutex_);
        for (const auto& key : keys) stopping_workers_.erase(key);
        workers_changed_.notify_all();
    }
    wake_exit_watch();
}

void BrokerWorkerSupervisor::release_start_claim(const std::string& key, const WorkerLease& lease) {
    {
        std::lock_guard lock(map_mutex_);
        const auto found = starting_workers_.find(key);
        if (found != starting_workers_.end() && found->second == lease)
            starting_workers_.erase(found);
    }
    // A start that never became Committed leaves no lease behind, so the key can be admitted anew.
    const auto current = start_fence_.lookup(key);
    if (current && current->lease.resource == lease.resource &&
        current->lease.identity_generation == lease.identity_generation &&
        (current->phase == WorkerLeasePhase::Admitted ||
         current->phase == WorkerLeasePhase::Started)) {
        if (start_fence_.begin_release(lease)) (void)start_fence_.finish_release(lease);
    }
    {
        std::lock_guard lock(map_mutex_);
        workers_changed_.notify_all();
    }
    wake_exit_watch();
}

void BrokerWorkerSupervisor::resolve_spawn_commit() {
    std::lock_guard lock(spawn_mutex_);
    if (pending_spawn_commits_ > 0) --pending_spawn_commits_;
    spawn_commits_changed_.notify_all();
}

// ---- stop
// ----------------------------------------------------------------------------------------

BrokerWorkerSupervisor::StopResult BrokerWorkerSupervisor::stop_worker(std::string_view caller_key,
                                                                       WorkerEntry entry) {
    // The process is stopped even when its lease turns out to be stale.
    auto claim = start_fence_.begin_release(entry.lease);
    OZ_LOG_INFO(kSupervisorTarget, "[BrokerWorker] Attempting to stop worker '{}' (PID: {})",
                entry.worker_key, entry.child.process_id);
    // A process the exit watch has reaped has nothing left to stop.
    auto outcome = entry.reaped
                       ? WorkerTermination{WorkerTermination::AlreadyExited{entry.reaped->status}}
                       : options_.operations.stop(entry.child);
    log_stop_outcome(entry.worker_key, outcome);
    if (!claim) {
        // A newer start of the key owns the lease now; it is left alone.
        log_fields(Level::Warn, kSupervisorTarget,
                   "[BrokerWorker] Ignored stale worker cleanup request.",
                   {{"worker_key", std::string(caller_key)}});
    } else if (outcome.ended()) {
        (void)start_fence_.finish_release(entry.lease);
    } else {
        // The process may still run: it keeps owning its key.
        (void)start_fence_.restore_phase(entry.lease, claim->phase);
    }
    return StopResult{std::move(entry), std::move(outcome)};
}

// ---- errors
// --------------------------------------------------------------------------------------

ApiError worker_error(std::string_view message, std::string_view key, std::string_view worker,
                      std::optional<std::string_view> status) {
    auto error =
        ozmira_shared::error::api_error_from_code("BW0001").with_message(message).with_key(key);
    error.with_field("worker", worker);
    if (status) error.with_field("status", *status);
    return error;
}

ApiError runtime_missing_error(std::string_view worker, std::string_view status) {
    return worker_error(
        fmt::format(
            "Tessaro worker {} could not be started because its program or a library it needs is "
            "missing or unusable. Reinstall Ozmira Halvo.",
            worker),
        "BW0001.tessaroRuntimeMissing", worker, status);
}

ApiError adapter_management_error(std::string_view key) {
    return ozmira_shared::error::api_error_from_code("AM0001").with_key(key);
}

// ---- the worker of a settlement route
// ------------------------------------------------------------

bool worker_for_connection(const platform::shell::AppHandle& app, std::string_view connection_id,
                           std::string_view session_identity, std::uint64_t revision_token,
                           const AuthDisconnectRequest& expected_route) {
    if (!app.state<AdapterWorkflowSteps>()->session_matches_user(app, session_identity))
        return false;
    auto revisions = app.state<state::broker_connection_state::AdapterConnectionState>();
    if (!revisions->adapter_revision_is_current(connection_id, revision_token)) return false;
    const auto found = app.state<BrokerWorkerSupervisor>()->find_worker(expected_route.adapter_type,
                                                                        connection_id);
    if (!found || found->worker_generation != expected_route.worker_generation ||
        found->adapter_type != expected_route.adapter_type ||
        found->connection_id != expected_route.connection_id)
        return false;
    const auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(
        std::string(connection_id));
    if (!record) return false;
    using domain::broker_connection_dm::BrokerConnectionStatus;
    return expected_route.adapter_type == "ctp" && record->adapter_kind == TessaroKind::ctp &&
           record->status == BrokerConnectionStatus::connected && record->enabled;
}

}  // namespace ozmira_halvo::infra::adapters
