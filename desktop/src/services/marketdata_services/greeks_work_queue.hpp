// The Greeks work queue: ticks of option contracts wait here, the newest per contract, until a
// worker task prices them. At most `limit` contracts wait; a tick for a further contract is
// dropped, counted and (with overflow logging on) logged. The worker tasks end once the queue is
// stopped and they are woken.
//
// Pricing itself belongs to the options analytics; until it is wired in, a worker hands each tick
// to the processor set with `set_processor` and counts it processed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

struct GreeksQueueStats {
    std::uint64_t received = 0;
    std::uint64_t processed = 0;
    std::uint64_t deduplicated = 0;
    std::uint64_t dropped = 0;
    std::uint64_t errors = 0;
    friend bool operator==(const GreeksQueueStats&, const GreeksQueueStats&) = default;
};

struct GreeksQueueSettings {
    std::size_t limit = 1000;
    std::size_t workers = 2;
    bool log_overflow = true;
};

// At least 2; 2 when the number of processors cannot be determined.
std::size_t greeks_worker_count(unsigned processors);

class GreeksWorkQueueState {
public:
    using Processor =
        std::function<bool(const std::string& contract, const ozmira_shared::codec::Value& tick)>;

    explicit GreeksWorkQueueState(GreeksQueueSettings settings);

    // Queues the tick (replacing a queued one of the same contract) and wakes one worker.
    void enqueue(std::string contract, ozmira_shared::codec::Value tick);
    GreeksQueueStats stats() const;
    std::size_t worker_count() const { return settings_.workers; }
    std::size_t pending() const;

    // Returns true when the processor handled the tick; false counts an error.
    void set_processor(Processor processor);

    // The exit: set the stopped flag, then wake every worker once.
    void stop();
    bool stopped() const { return stopped_.load(); }
    ozmira_shared::async::Notify& wake() { return wake_; }

    // One worker's step: takes one queued tick and processes it; false when none was queued.
    bool process_one();

private:
    GreeksQueueSettings settings_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ozmira_shared::codec::Value> pending_;
    std::vector<std::string> arrival_;  // contracts in the order they were queued
    GreeksQueueStats stats_;
    Processor processor_;
    std::atomic<bool> stopped_{false};
    ozmira_shared::async::Notify wake_;
};

// Starts the queue's worker tasks on the program's runtime and returns at once.
void start_greeks_work_queue(const std::shared_ptr<GreeksWorkQueueState>& queue,
                             const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::marketdata_services
