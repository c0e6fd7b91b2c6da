// The exit watch: one thread that waits on the process descriptors of every registered worker, so
// that a worker that dies is reaped at once, logged, and reported to the exit handler instead of
// lingering as a zombie that still looks connected.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "adapters/worker_supervisor.hpp"
#include "adapters/worker_supervisor_internal.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::infra::adapters {

using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::platform::process::UniqueFd;

namespace {

// While a registered process cannot be watched (no descriptor to spare), the watch looks again
// this often.
constexpr int kUnwatchedRetryMs = 1'000;

// The route identity of a key "<kind>-<connection id>": a start's kind holds no "-".
AuthDisconnectRequest route_of(const std::string& key, std::uint64_t generation) {
    const auto dash = key.find('-');
    if (dash == std::string::npos) return AuthDisconnectRequest{key, {}, generation};
    return AuthDisconnectRequest{key.substr(0, dash), key.substr(dash + 1), generation};
}

}  // namespace

void BrokerWorkerSupervisor::start_exit_watch() {
    exit_watch_wakeup_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!exit_watch_wakeup_) {
        log_fields(Level::Error, kSupervisorTarget,
                   "[BrokerWorker] Cannot watch worker exits; a worker that dies is noticed only "
                   "when its connection is used.",
                   {{"error", ozmira_shared::platform::process::os_error_text(errno)}});
        return;
    }
    try {
        exit_watch_ = std::thread([this] { watch_exits(); });
        pthread_setname_np(exit_watch_.native_handle(), "worker-exits");
    } catch (const std::system_error& e) {
        log_fields(Level::Error, kSupervisorTarget,
                   "[BrokerWorker] Cannot watch worker exits; a worker that dies is noticed only "
                   "when its connection is used.",
                   {{"error", e.what()}});
    }
}

void BrokerWorkerSupervisor::end_exit_watch() {
    {
        std::lock_guard lock(map_mutex_);
        exit_watch_ending_ = true;
    }
    wake_exit_watch();
    if (!exit_watch_.joinable()) return;
    // The exit handler must not own the supervisor; should it drop the last reference anyway,
    // the watch thread cannot wait for itself.
    if (exit_watch_.get_id() == std::this_thread::get_id()) {
        exit_watch_.detach();
    } else {
        exit_watch_.join();
    }
}

void BrokerWorkerSupervisor::wake_exit_watch() {
    if (!exit_watch_wakeup_) return;
    const std::uint64_t one = 1;
    (void)!::write(exit_watch_wakeup_.get(), &one, sizeof one);
}

void BrokerWorkerSupervisor::set_exit_handler(WorkerExitHandler handler) {
    std::lock_guard lock(exit_handler_mutex_);
    exit_handler_ = std::move(handler);
}

void BrokerWorkerSupervisor::expect_exit(const AuthDisconnectRequest& route) {
    std::lock_guard lock(map_mutex_);
    expected_exits_[worker_key(route.adapter_type, route.connection_id)] = route.worker_generation;
}

void BrokerWorkerSupervisor::watch_exits() {
    struct Watched {
        std::uint64_t generation = 0;
        UniqueFd exit;
        bool ended = false;  // seen ended; looked at again at each wake-up until settled
        bool left = false;   // ended, but not shown so by its probe: left to the inspections
    };
    std::unordered_map<std::string, Watched> watched;
    std::vector<pollfd> ready;
    std::vector<std::string> ready_keys;
    for (;;) {
        bool unwatched = false;
        {
            std::lock_guard lock(map_mutex_);
            if (exit_watch_ending_) return;
            // A process left to the inspections is forgotten once its key holds another.
            for (auto it = watched.begin(); it != watched.end();) {
                const auto found = workers_.find(it->first);
                const bool same = found != workers_.end() &&
                                  found->second.lease.lease_number == it->second.generation;
                it = it->second.left && !same ? watched.erase(it) : std::next(it);
            }
            for (auto& [key, entry] : workers_) {
                if (entry.reaped) continue;
                const auto found = watched.find(key);
                if (found != watched.end() && found->second.generation == entry.lease.lease_number)
                    continue;
                UniqueFd exit = entry.child.process.exit_watch();
                if (!exit) {
                    unwatched = true;
                    continue;
                }
                watched.insert_or_assign(key, Watched{entry.lease.lease_number, std::move(exit)});
            }
        }

        ready.assign(1, pollfd{exit_watch_wakeup_.get(), POLLIN, 0});
        ready_keys.clear();
        for (const auto& [key, watch] : watched) {
            if (watch.ended) continue;
            ready.push_back(pollfd{watch.exit.get(), POLLIN, 0});
            ready_keys.push_back(key);
        }
        if (::poll(ready.data(), ready.size(), unwatched ? kUnwatchedRetryMs : -1) < 0 &&
            errno != EINTR)
            continue;
        if (ready[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(exit_watch_wakeup_.get(), &count, sizeof count);
        }
        for (std::size_t i = 1; i < ready.size(); ++i)
            if (ready[i].revents != 0) watched.at(ready_keys[i - 1]).ended = true;

        for (auto it = watched.begin(); it != watched.end();) {
            if (!it->second.ended || it->second.left) {
                ++it;
                continue;
            }
            switch (worker_ended(it->first, it->second.generation)) {
                case EndedWorker::settled:
                    it = watched.erase(it);
                    break;
                case EndedWorker::claimed:
                    ++it;
                    break;
                case EndedWorker::unproven:
                    it->second.left = true;
                    ++it;
                    break;
            }
        }
    }
}

BrokerWorkerSupervisor::EndedWorker BrokerWorkerSupervisor::worker_ended(const std::string& key,
                                                                         std::uint64_t generation) {
    std::optional<WorkerEntry> entry;
    bool expected = false;
    {
        std::lock_guard lock(map_mutex_);
        // The terminal shutdown stops and reaps every worker itself.
        if (shutting_down_) return EndedWorker::settled;
        const auto found = workers_.find(key);
        // Taken out by an inspection or a stop, which may yet put it back as it was.
        if (found == workers_.end())
            return key_claimed(key) ? EndedWorker::claimed : EndedWorker::settled;
        // Ended by someone else and since replaced, or reaped already.
        if (found->second.lease.lease_number != generation || found->second.reaped)
            return EndedWorker::settled;
        if (key_claimed(key)) return EndedWorker::claimed;
        entry.emplace(std::move(workers_.extract(found).mapped()));
        reaping_workers_.insert(key);
        const auto asked = expected_exits_.find(key);
        expected = asked != expected_exits_.end() && asked->second == generation;
    }

    auto polled = options_.operations.poll(entry->child);
    if (!polled || !*polled) {
        // Not shown ended after all: as it was, for the inspections to judge.
        restore_worker_entry(key, std::move(*entry));
        release_reaping_claim(key);
        return EndedWorker::unproven;
    }
    const ChildExitCode exit = std::move(**polled);
    const std::uint32_t pid = entry->child.process_id;
    {
        // Dropping the handle reaps the process (and ends whatever it started).
        auto reaping = std::move(entry->child.process);
    }
    entry->reaped = exit;
    if (expected) {
        OZ_LOG_INFO(kSupervisorTarget,
                    "[BrokerWorker] Worker '{}' (PID: {}) exited as asked with status {}.", key,
                    pid, exit.status);
    } else {
        log_fields(Level::Warn, kSupervisorTarget,
                   fmt::format("[BrokerWorker] Worker '{}' (PID: {}) exited unexpectedly with "
                               "status {}; its connection is handled as lost.",
                               key, pid, exit.status),
                   {{"worker_key", key},
                    {"worker_generation", std::to_string(generation)},
                    {"status", exit.status}});
    }
    // Still registered, ended: its route is the connection's current one while the handler runs,
    // and the next inspection or start of the key finds it ended.
    restore_worker_entry(key, std::move(*entry));

    WorkerExitHandler handler;
    if (!expected) {
        std::lock_guard lock(exit_handler_mutex_);
        handler = exit_handler_;
    }
    bool open = false;
    {
        std::lock_guard lock(map_mutex_);
        open = !shutting_down_;
    }
    // The key stays claimed meanwhile: no start replaces the worker while its loss is handled,
    // and the terminal shutdown waits for the handler.
    if (handler && open) {
        try {
            handler(WorkerExit{route_of(key, generation), exit});
        } catch (const std::exception& e) {
            log_fields(Level::Error, kSupervisorTarget,
                       "[BrokerWorker] The handling of a worker's exit failed.",
                       {{"worker_key", key}, {"error", e.what()}});
        }
    }
    release_reaping_claim(key);
    return EndedWorker::settled;
}

}  // namespace ozmira_halvo::infra::adapters
