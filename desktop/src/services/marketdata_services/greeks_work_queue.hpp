// The Greeks work queue: ticks of the contracts some window wants Greeks for wait here, the newest
// per contract, until a worker task prices them. At most `capacity` contracts wait; a tick of a
// further contract is dropped, counted and (with overflow logging on) logged, while a tick of a
// waiting contract always replaces the one it waits with.
//
// One computation per contract at a time: a worker that takes a contract marks it running, and a
// newer tick of it waits (replacing older ones) until that run ends, so an older tick's Greeks can
// never overwrite a newer one's volatility or reach the page after it. Other workers skip a
// running contract; waiting contracts are served oldest first.
//
// The workers run the Greeks computation through the processor hook; a computation that throws
// counts as a processing error and the worker goes on. At exit the queue is stopped: every worker
// wakes and ends, and a tick still waiting, or offered after the stop, is never taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/contract_key_hash.hpp"

namespace ozmira_halvo::services::marketdata_services {

using ozmira_shared::nats::nats_payload::MarketDataPrice;

struct GreeksWorkQueueStatsSnapshot {
    std::uint64_t ticks_received = 0;
    std::uint64_t ticks_deduplicated = 0;
    std::uint64_t ticks_dropped = 0;
    std::uint64_t ticks_processed = 0;
    std::uint64_t processing_errors = 0;
    friend bool operator==(const GreeksWorkQueueStatsSnapshot&,
                           const GreeksWorkQueueStatsSnapshot&) = default;
};

// "GreeksWorkQueueStatsSnapshot { ticks_received: 3, ticks_deduplicated: 1, ... }".
std::string debug_string(const GreeksWorkQueueStatsSnapshot& stats);

struct GreeksWorkQueueConfig {
    std::size_t capacity = 1000;  // contracts waiting at most
    std::size_t workers = 2;
    bool log_overflow = true;
};

// The processors the system reports when 3 or more, else 2 (also for 0: not known).
std::size_t greeks_worker_count(unsigned processors);

struct QueuedTick {
    MarketDataPrice price;
    std::int64_t enqueued_ms = 0;  // when it entered, or last replaced, its contract's place
};

// The Greeks computation of one tick: the contract key when it emitted Greeks (its surface point
// then goes out with the next batch), none otherwise. It may throw.
using GreeksProcessor = std::function<std::optional<std::string>(const platform::shell::AppHandle&,
                                                                 const MarketDataPrice&)>;

// A tick a worker took: run it, then hand the contract back with `greeks_queue_finish`. What the
// worker needs besides comes with it, read under the same lock: the processor set then, and
// whether another contract could be taken at once (another worker is then worth waking).
struct GreeksJob {
    std::string contract;
    QueuedTick tick;
    std::shared_ptr<const GreeksProcessor> processor;
    bool more_ready = false;
};

class GreeksWorkQueueState {
public:
    using Processor = GreeksProcessor;

    explicit GreeksWorkQueueState(GreeksWorkQueueConfig config);

    // Offers a tick at `now_ms`: true when it waits now (a new place or a replacement), false when
    // it was dropped because `capacity` contracts wait already.
    bool greeks_queue_enqueue(MarketDataPrice price, std::int64_t now_ms);
    GreeksWorkQueueStatsSnapshot greeks_work_queue_stats() const;
    // The exit: sets the stopped flag, then wakes every worker once.
    void greeks_work_queue_stop();

    std::size_t worker_count() const { return config_.workers; }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    ozmira_shared::async::Notify& wakeup() { return wakeup_; }

    void set_processor(Processor processor);

    // The worker side. Takes the oldest waiting contract that is not running and marks it
    // running; none when there is none or the queue is stopped.
    std::optional<GreeksJob> greeks_queue_take();
    // The run of the contract ended: a tick that arrived meanwhile waits for the next worker.
    void greeks_queue_finish(std::string_view contract);
    void count_processed() { stats_.processed.fetch_add(1, std::memory_order_relaxed); }
    void count_error() { stats_.errors.fetch_add(1, std::memory_order_relaxed); }

private:
    struct Counters {
        std::atomic<std::uint64_t> received{0};
        std::atomic<std::uint64_t> deduplicated{0};
        std::atomic<std::uint64_t> dropped{0};
        std::atomic<std::uint64_t> processed{0};
        std::atomic<std::uint64_t> errors{0};
    };
    // A contract with a waiting tick, a running computation or both.
    struct Slot {
        std::optional<QueuedTick> waiting;
        std::uint64_t order = 0;  // when its waiting tick first came: the oldest is served first
        bool running = false;
    };

    GreeksWorkQueueConfig config_;
    mutable std::mutex mutex_;
    state::broker_state::ContractMap<Slot> slots_;
    std::map<std::uint64_t, std::string_view> ready_;  // waiting and not running, by `order`
    std::size_t waiting_ = 0;
    std::uint64_t next_order_ = 0;
    std::shared_ptr<const Processor> processor_;
    Counters stats_;
    std::atomic<bool> stopped_{false};
    ozmira_shared::async::Notify wakeup_;
};

// Starts the queue's worker tasks on the program's runtime and returns at once.
void start_greeks_work_queue(const std::shared_ptr<GreeksWorkQueueState>& queue,
                             const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::marketdata_services
