// Moving worker entries out of the map and back, or ending them: the liveness check, the commit of
// a launched worker, the put-back of entries taken out, and the retirement of one worker.
#include <fmt/format.h>

#include "adapters/worker_supervisor.hpp"
#include "adapters/worker_supervisor_internal.hpp"

namespace ozmira_halvo::infra::adapters {

using ozmira_shared::Err;
using ozmira_shared::Ok;

ozmira_shared::Result<void> BrokerWorkerSupervisor::check_worker_alive(
    std::string_view worker_key_text) {
    const std::string key(worker_key_text);
    std::optional<WorkerEntry> entry;
    {
        std::unique_lock lock(map_mutex_);
        // An exit being handled is waited out: the worker is then found ended, as it is.
        wait_out_reaping(lock, key);
        if (auto node = workers_.extract(key)) {
            entry.emplace(std::move(node.mapped()));
            inspecting_workers_.insert(key);
        }
    }
    if (!entry) return Ok;

    ozmira_shared::Result<void> result = Ok;
    auto polled = poll_entry(*entry);
    if (!polled) {
        const std::string detail = polled.error();
        auto stopped = stop_worker(key, std::move(*entry));
        entry.reset();
        if (!stopped.outcome.ended()) restore_worker_entry(key, std::move(stopped.entry));
        result =
            Err(worker_error(fmt::format("Failed to inspect broker worker {}: {}", key, detail),
                             "BW0001.tessaroStartupFailed", key, detail));
    } else if (!*polled) {
        restore_worker_entry(key, std::move(*entry));
        entry.reset();
    } else {
        // The process has ended: forget it, so the next start of the key begins from scratch.
        const ChildExitCode exit = **polled;
        if (start_fence_.begin_release(entry->lease))
            (void)start_fence_.finish_release(entry->lease);
        entry.reset();
        // The dynamic loader ends a program whose libraries it cannot load with 127.
        if (exit.code == 127) {
            result = Err(runtime_missing_error(key, exit.status));
        } else {
            result =
                Err(worker_error(fmt::format("Tessaro worker {} exited before it became ready: {}",
                                             key, exit.status),
                                 "BW0001.tessaroStartupFailed", key, exit.status));
        }
    }
    release_inspection_claim(key);
    return result;
}

bool BrokerWorkerSupervisor::commit_spawned_worker(const std::string& key, const WorkerLease& lease,
                                                   WorkerEntry entry) {
    if (start_fence_.advance_phase(lease, WorkerLeasePhase::Started, WorkerLeasePhase::Committed)) {
        std::optional<WorkerEntry> displaced;
        std::unique_lock lock(map_mutex_);
        if (!shutting_down_) {
            if (auto node = workers_.extract(key)) displaced.emplace(std::move(node.mapped()));
            workers_.emplace(key, std::move(entry));
            lock.unlock();
            wake_exit_watch();  // the new process is watched from now on
            return true;
        }
    }
    // Fenced by the terminal shutdown (or the lease went stale): the new process must not survive.
    (void)stop_worker(key, std::move(entry));
    return false;
}

void BrokerWorkerSupervisor::restore_worker_entry(const std::string& key, WorkerEntry entry) {
    {
        std::lock_guard lock(map_mutex_);
        if (!shutting_down_ && !workers_.contains(key) && entry_is_current(entry)) {
            workers_.emplace(key, std::move(entry));
            return;
        }
    }
    (void)stop_worker(key, std::move(entry));
}

void BrokerWorkerSupervisor::restore_worker_entries(
    std::vector<std::pair<std::string, WorkerEntry>> entries) {
    std::vector<WorkerEntry> stale;
    {
        std::lock_guard lock(map_mutex_);
        for (auto& [key, entry] : entries) {
            if (!shutting_down_ && !workers_.contains(key) && entry_is_current(entry)) {
                workers_.emplace(key, std::move(entry));
            } else {
                stale.push_back(std::move(entry));
            }
        }
    }
    for (auto& entry : stale) (void)stop_worker("stale", std::move(entry));
}

ozmira_shared::Result<void> BrokerWorkerSupervisor::retire_worker(
    std::string_view worker_key_text, std::optional<std::uint64_t> expected_generation) {
    const std::string key(worker_key_text);
    std::optional<WorkerEntry> entry;
    {
        std::unique_lock lock(map_mutex_);
        const auto deadline = std::chrono::steady_clock::now() + options_.retire_wait;
        if (!workers_changed_.wait_until(lock, deadline, [&] { return !key_claimed(key); }))
            return Err(adapter_management_error("AM0001.runtimeCleanupFailed"));
        if (expected_generation) {
            const auto found = workers_.find(key);
            if (found != workers_.end() && found->second.lease.lease_number != *expected_generation)
                return Err(adapter_management_error("AM0001.staleEdit"));
        }
        if (auto node = workers_.extract(key)) {
            entry.emplace(std::move(node.mapped()));
            stopping_workers_.insert(key);
        }
    }
    if (!entry) return Ok;

    auto stopped = stop_worker(key, std::move(*entry));
    entry.reset();
    if (stopped.outcome.ended()) {
        { auto ended = std::move(stopped.entry); }
        release_stop_claims({key});
        return Ok;
    }
    std::vector<std::pair<std::string, WorkerEntry>> back;
    back.emplace_back(key, std::move(stopped.entry));
    restore_worker_entries(std::move(back));
    release_stop_claims({key});
    return Err(adapter_management_error("AM0001.runtimeCleanupFailed"));
}

}  // namespace ozmira_halvo::infra::adapters
