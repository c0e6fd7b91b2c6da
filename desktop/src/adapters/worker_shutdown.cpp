// Stopping every worker: the terminal shutdown of the exit (once per supervisor, nothing can start
// after it) and the non-terminal one that leaves the supervisor open.
#include <fmt/format.h>

#include <algorithm>

#include "adapters/worker_supervisor.hpp"
#include "adapters/worker_supervisor_internal.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::infra::adapters {

using lib::logging::Level;
using lib::logging::log_fields;

namespace {

std::string joined(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    std::string text;
    for (const auto& key : keys) {
        if (!text.empty()) text += ", ";
        text += key;
    }
    return text;
}

WorkerShutdownReport report_with_error(std::string text) {
    WorkerShutdownReport report;
    report.coordinator_error = std::move(text);
    return report;
}

}  // namespace

WorkerShutdownReport BrokerWorkerSupervisor::shutdown_all(bool terminal,
                                                          std::chrono::milliseconds drain) {
    return terminal ? shutdown_terminal(drain) : shutdown_open();
}

std::vector<std::pair<std::string, WorkerEntry>> BrokerWorkerSupervisor::take_all_workers(
    bool claim_stops) {
    std::vector<std::pair<std::string, WorkerEntry>> taken;
    taken.reserve(workers_.size());
    while (!workers_.empty()) {
        auto node = workers_.extract(workers_.begin());
        if (claim_stops) stopping_workers_.insert(node.key());
        taken.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
    // One order for every run: by key.
    std::sort(taken.begin(), taken.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return taken;
}

void BrokerWorkerSupervisor::stop_taken(
    std::vector<std::pair<std::string, WorkerEntry>>& taken, WorkerShutdownReport& report,
    std::vector<std::pair<std::string, WorkerEntry>>& unresolved) {
    for (auto& [key, entry] : taken) {
        auto stopped = stop_worker(key, std::move(entry));
        if (stopped.outcome.ended()) {
            report.stopped_workers.push_back(key);
        } else {
            report.unresolved_workers.push_back(UnresolvedWorker{key, stopped.outcome});
            unresolved.emplace_back(key, std::move(stopped.entry));
        }
    }
}

void BrokerWorkerSupervisor::ask_taken_to_stop(
    std::vector<std::pair<std::string, WorkerEntry>>& taken, std::chrono::milliseconds wait) {
    const auto& operations = options_.operations;
    if (!operations.request_stop || !operations.wait_exit) return;
    std::vector<WorkerEntry*> asked;
    for (auto& [key, entry] : taken) {
        // A process the exit watch has reaped has nothing left to ask.
        if (entry.reaped) continue;
        if (auto sent = operations.request_stop(entry.child); !sent) {
            log_fields(Level::Warn, kSupervisorTarget,
                       "[BrokerWorker] Could not ask worker '" + entry.worker_key +
                           "' to stop in order; it is killed.",
                       {{"error", sent.error()}});
            continue;
        }
        asked.push_back(&entry);
    }
    // One wait for all of them: they wind down side by side.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (auto* entry : asked) {
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds(0));
        if (operations.wait_exit(entry->child, left)) {
            OZ_LOG_INFO(kSupervisorTarget, "[BrokerWorker] Worker '{}' ended on its stop request.",
                        entry->worker_key);
        } else {
            OZ_LOG_WARN(kSupervisorTarget,
                        "[BrokerWorker] Worker '{}' did not end within {} ms of its stop request; "
                        "it is killed.",
                        entry->worker_key, wait.count());
        }
    }
}

WorkerShutdownReport BrokerWorkerSupervisor::shutdown_terminal(std::chrono::milliseconds drain) {
    {
        std::lock_guard lock(map_mutex_);
        switch (terminal_phase_) {
            case TerminalShutdownPhase::running:
                return report_with_error("terminal broker-worker shutdown is still in progress");
            case TerminalShutdownPhase::completed:
                return {};
            case TerminalShutdownPhase::incomplete:
                if (terminal_outcome_) return *terminal_outcome_;
                return report_with_error("terminal broker-worker shutdown ended incompletely");
            case TerminalShutdownPhase::idle:
                shutting_down_ = true;
                terminal_phase_ = TerminalShutdownPhase::running;
                break;
        }
    }
    // From here no lease moves to Started or Committed and no spawn commits.
    start_fence_.fence_admissions();
    {
        std::lock_guard lock(spawn_mutex_);
        spawn_commits_closed_ = true;
    }

    const auto deadline = std::chrono::steady_clock::now() + drain;
    {
        std::unique_lock lock(map_mutex_);
        workers_changed_.wait_until(lock, deadline, [&] {
            return starting_workers_.empty() && inspecting_workers_.empty() &&
                   reaping_workers_.empty() && stopping_workers_.empty();
        });
    }
    bool commits_resolved = false;
    {
        std::unique_lock lock(spawn_mutex_);
        commits_resolved = spawn_commits_changed_.wait_until(
            lock, deadline, [&] { return pending_spawn_commits_ == 0; });
    }

    WorkerShutdownReport report;
    std::vector<std::pair<std::string, WorkerEntry>> taken;
    {
        std::lock_guard lock(map_mutex_);
        if (!starting_workers_.empty() || !inspecting_workers_.empty() ||
            !reaping_workers_.empty() || !stopping_workers_.empty() || !commits_resolved) {
            std::vector<std::string> starting;
            for (const auto& [key, lease] : starting_workers_) starting.push_back(key);
            // The exit watch's handling of a worker counts among the inspections.
            std::vector<std::string> inspected(inspecting_workers_.begin(),
                                               inspecting_workers_.end());
            inspected.insert(inspected.end(), reaping_workers_.begin(), reaping_workers_.end());
            report.coordinator_error = fmt::format(
                "timed out draining broker-worker ownership before terminal shutdown: "
                "starting_workers={}; "
                "inspecting_workers={}; stopping_workers={}; spawn_commits_resolved={}",
                joined(std::move(starting)), joined(std::move(inspected)),
                joined({stopping_workers_.begin(), stopping_workers_.end()}),
                commits_resolved ? "true" : "false");
        }
        taken = take_all_workers(false);
    }

    // Starts still in flight are not waited for any longer: with the fence and the spawn commits
    // closed they cannot register, and a process one of them created is stopped by that start.
    // Each worker is asked to stop in order first; the stop then finds it ended, or kills it.
    ask_taken_to_stop(taken, kOrderedStopWait);
    std::vector<std::pair<std::string, WorkerEntry>> unresolved;
    stop_taken(taken, report, unresolved);
    {
        std::lock_guard lock(map_mutex_);
        if (terminal_phase_ == TerminalShutdownPhase::running) {
            terminal_phase_ = report.complete() ? TerminalShutdownPhase::completed
                                                : TerminalShutdownPhase::incomplete;
            terminal_outcome_ = report;
        }
    }
    // The workers that could not be shown to be gone are dropped now: their jobs kill them.
    unresolved.clear();
    return report;
}

WorkerShutdownReport BrokerWorkerSupervisor::shutdown_open() {
    std::vector<std::pair<std::string, WorkerEntry>> taken;
    {
        std::lock_guard lock(map_mutex_);
        taken = take_all_workers(true);
    }
    std::vector<std::string> keys;
    keys.reserve(taken.size());
    for (const auto& [key, entry] : taken) keys.push_back(key);

    WorkerShutdownReport report;
    std::vector<std::pair<std::string, WorkerEntry>> unresolved;
    stop_taken(taken, report, unresolved);
    restore_worker_entries(std::move(unresolved));
    release_stop_claims(keys);
    return report;
}

}  // namespace ozmira_halvo::infra::adapters
