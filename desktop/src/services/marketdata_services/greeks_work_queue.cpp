/*
 * Hands price ticks from the callers that offer them to a pool of coroutine workers, through one
 * slot per contract. A contract is listed in `ready_` exactly while it has a waiting tick and no
 * run under way: enqueue and finish put it there, take removes it. One mutex guards the slots, the
 * ready list, the waiting count and the processor, while the counters and the stop flag are
 * atomics used without it. A successful take must be followed by a finish for the same contract,
 * or the contract stays marked running and its later ticks are never served.
 */
#include "services/marketdata_services/greeks_work_queue.hpp"

#include <algorithm>
#include <exception>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/marketdata_services/market_data_surface_emit.hpp"
#include "state/broker_state/market_data_emit_queue_state.hpp"

namespace ozmira_halvo::services::marketdata_services {
namespace {

constexpr std::string_view kGreeksWorkQueueLog =
    "ozmira_halvo::state::broker_state::greeks_work_queue_state";

// A tick that waited longer than this is worth a debug line: the workers fall behind.
constexpr std::int64_t kSlowPickUpMs = 100;

}  // namespace

std::string debug_string(const GreeksWorkQueueStatsSnapshot& s) {
    return "GreeksWorkQueueStatsSnapshot { ticks_received: " + std::to_string(s.ticks_received) +
           ", ticks_deduplicated: " + std::to_string(s.ticks_deduplicated) +
           ", ticks_dropped: " + std::to_string(s.ticks_dropped) +
           ", ticks_processed: " + std::to_string(s.ticks_processed) +
           ", processing_errors: " + std::to_string(s.processing_errors) + " }";
}

std::size_t greeks_worker_count(unsigned processors) {
    return processors >= 3 ? processors : 2;
}

GreeksWorkQueueState::GreeksWorkQueueState(GreeksWorkQueueConfig config) : config_(config) {
    // Running contracts keep a slot without counting as waiting, so the map can still grow past
    // this size.
    slots_.reserve(config_.capacity);
}

bool GreeksWorkQueueState::greeks_queue_enqueue(MarketDataPrice price, std::int64_t now_ms) {
    stats_.received.fetch_add(1, std::memory_order_relaxed);
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        auto slot = slots_.find(std::string_view(price.contract_id));
        // A replacement keeps the slot's `order`, so a contract that ticks often does not lose its
        // turn: with A waiting at order 0 and B at 1, a new tick of A is still served before B.
        // Its `enqueued_ms` does start again, so the latency logged later is that of the newest
        // tick.
        if (slot != slots_.end() && slot->second.waiting) {
            // Already waiting: the newer tick takes its place, and nobody needs waking.
            slot->second.waiting = QueuedTick{std::move(price), now_ms};
            stats_.deduplicated.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        // Only waiting ticks count here. With a capacity of 2 and two other contracts waiting, a
        // tick of a third is dropped even when that third contract is running and has a slot
        // already.
        if (waiting_ >= config_.capacity) {
            stats_.dropped.fetch_add(1, std::memory_order_relaxed);
            if (config_.log_overflow) {
                // The mutex is held here and is not recursive; reading the stats is possible
                // because `greeks_work_queue_stats` loads atomics and takes no lock.
                OZ_LOG_WARN(kGreeksWorkQueueLog,
                            "[GreeksWorkQueue] Queue overflow, dropping tick for {}. Stats: {}",
                            price.contract_id, debug_string(greeks_work_queue_stats()));
            }
            return false;
        }
        // The key is taken from the price before the next line moves the price away.
        if (slot == slots_.end()) slot = slots_.try_emplace(price.contract_id).first;
        slot->second.waiting = QueuedTick{std::move(price), now_ms};
        slot->second.order = next_order_++;
        ++waiting_;
        // A running contract's tick waits for that run to end; its worker brings it back.
        if (!slot->second.running) {
            // The view points at the key inside the slot, so a slot must not be erased while
            // `ready_` still lists it.
            ready_.emplace(slot->second.order, std::string_view(slot->first));
            ready = true;
        }
    }
    // Waking after the lock is released spares the woken worker from blocking on the mutex at
    // once.
    if (ready) wakeup_.notify_one();
    return true;
}

GreeksWorkQueueStatsSnapshot GreeksWorkQueueState::greeks_work_queue_stats() const {
    // Each counter is loaded separately, so a snapshot taken while ticks flow need not add up
    // across its fields.
    return {stats_.received.load(std::memory_order_relaxed),
            stats_.deduplicated.load(std::memory_order_relaxed),
            stats_.dropped.load(std::memory_order_relaxed),
            stats_.processed.load(std::memory_order_relaxed),
            stats_.errors.load(std::memory_order_relaxed)};
}

void GreeksWorkQueueState::greeks_work_queue_stop() {
    // The flag goes up before the wake-ups, so a woken worker finds it set at its loop test and
    // ends instead of waiting again.
    stopped_.store(true, std::memory_order_release);
    for (std::size_t i = 0; i < config_.workers; ++i) wakeup_.notify_one();
}

void GreeksWorkQueueState::set_processor(Processor processor) {
    // Jobs already taken hold their own reference to the earlier processor, so a run under way
    // finishes with the one it started with.
    auto shared = std::make_shared<const Processor>(std::move(processor));
    std::lock_guard lock(mutex_);
    processor_ = std::move(shared);
}

std::optional<GreeksJob> GreeksWorkQueueState::greeks_queue_take() {
    if (stopped()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return std::nullopt;
    const auto oldest = ready_.begin();
    // The slot is looked up before the entry is erased, since the iterator supplying the key is
    // invalid afterwards.
    auto slot = slots_.find(oldest->second);
    ready_.erase(oldest);
    // `more_ready` is read after this contract has left `ready_`, so it speaks of other contracts
    // only: with two ready, the first take reports true and the second false.
    GreeksJob job{slot->first, std::move(*slot->second.waiting), processor_, !ready_.empty()};
    // Moving the tick out leaves the optional engaged. Without the reset the next tick would count
    // as a replacement, and finish would list the contract again for a tick already taken.
    slot->second.waiting.reset();
    slot->second.running = true;
    // The place is freed when the tick is taken, not when its run ends, so running contracts use
    // none of the capacity.
    --waiting_;
    return job;
}

void GreeksWorkQueueState::greeks_queue_finish(std::string_view contract) {
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        auto slot = slots_.find(contract);
        if (slot == slots_.end()) return;
        slot->second.running = false;
        // A tick that came during the run is listed under the order it got on arrival. If it got 5
        // and another contract got 6 meanwhile, this one is still served first.
        if (slot->second.waiting) {
            ready_.emplace(slot->second.order, std::string_view(slot->first));
            ready = true;
        } else {
            // With nothing waiting the slot goes, so the map holds only contracts that wait or
            // run.
            slots_.erase(slot);
        }
    }
    if (ready) wakeup_.notify_one();
}

namespace {

// One tick through the computation: counted processed (after its surface point is queued) or,
// when the computation throws, as an error; the worker goes on either way.
void run_greeks_job(const std::shared_ptr<GreeksWorkQueueState>& queue,
                    const platform::shell::AppHandle& app,
                    state::broker_state::MarketDataEmitQueueState& surface_queue,
                    std::size_t worker, const GreeksJob& job) {
    const auto& processor = job.processor;
    // Exceptions must end here: one that escaped would skip `greeks_queue_finish` in the worker
    // loop and end the worker's coroutine. A throw from queueing the surface point counts as an
    // error too.
    try {
        std::optional<std::string> emitted;
        // Both a processor never set (null pointer) and an empty function are passed over; the
        // tick then counts as processed with nothing emitted.
        if (processor && *processor) emitted = (*processor)(app, job.tick.price);
        if (emitted) queue_surface_emit(app, surface_queue, *emitted);
        queue->count_processed();
    } catch (const std::exception& error) {
        queue->count_error();
        OZ_LOG_ERROR(kGreeksWorkQueueLog, "[GreeksWorkQueue] Worker {} panic processing {}: {}",
                     worker, job.contract, error.what());
    } catch (...) {
        queue->count_error();
        OZ_LOG_ERROR(kGreeksWorkQueueLog, "[GreeksWorkQueue] Worker {} panic processing {}: {}",
                     worker, job.contract, "unknown exception");
    }
}

// The queue and the app handle are taken by value so that the coroutine's frame owns them; the
// task is detached and outlives the call that started it.
boost::asio::awaitable<void> greeks_work_queue_task(std::shared_ptr<GreeksWorkQueueState> queue,
                                                    platform::shell::AppHandle app,
                                                    std::size_t worker) {
    OZ_LOG_DEBUG(kGreeksWorkQueueLog, "[GreeksWorkQueue] Worker {} started", worker);
    // Held for the worker's life: every tick's surface point goes there.
    const auto surface_queue = app.state<state::broker_state::MarketDataEmitQueueState>();
    while (!queue->stopped()) {
        auto job = queue->greeks_queue_take();
        if (!job) {
            // A wake-up promises no job, as another worker may have taken it first; the loop
            // therefore tests the stop flag and tries to take again.
            co_await queue->wakeup().notified();
            continue;
        }
        // More is waiting than this worker takes: one more worker joins.
        if (job->more_ready) queue->wakeup().notify_one();
        const auto now = static_cast<std::int64_t>(app.runtime().wall_clock().now_unix_ms());
        // Both times are wall clock milliseconds. A tick stamped 1000 and taken at 1100 logs
        // nothing; taken at 1101 it does.
        if (const auto latency = now - job->tick.enqueued_ms; latency > kSlowPickUpMs) {
            OZ_LOG_DEBUG(kGreeksWorkQueueLog,
                         "[GreeksWorkQueue] Worker {} processing tick for {} (queue latency: {}ms)",
                         worker, job->contract, latency);
        }
        // The computation runs without suspending, so a stop is noticed only once this tick is
        // done and its contract handed back.
        run_greeks_job(queue, app, *surface_queue, worker, *job);
        queue->greeks_queue_finish(job->contract);
    }
    OZ_LOG_DEBUG(kGreeksWorkQueueLog, "[GreeksWorkQueue] Worker {} shutting down", worker);
    OZ_LOG_DEBUG(kGreeksWorkQueueLog, "[GreeksWorkQueue] Worker {} exited", worker);
}

}  // namespace

void start_greeks_work_queue(const std::shared_ptr<GreeksWorkQueueState>& queue,
                             const platform::shell::AppHandle& app) {
    OZ_LOG_INFO(kGreeksWorkQueueLog, "[GreeksWorkQueue] Spawning {} workers for Greeks computation",
                queue->worker_count());
    for (std::size_t i = 0; i < queue->worker_count(); ++i)
        app.runtime().spawn(greeks_work_queue_task(queue, app, i)).detach();
}

}  // namespace ozmira_halvo::services::marketdata_services
