/*
 * Gathers distinct contract keys until a flush takes them, and tells the pusher through the
 * returned flags whether to arm a timer or flush now. Nothing is timed or sent here: the caller
 * acts on the flags, and the take call empties the queue and allows a new timer.
 */
#include "state/broker_state/market_data_emit_queue_state.hpp"

#include <mutex>

namespace ozmira_halvo::state::broker_state {

EmitQueuePush MarketDataEmitQueueState::emit_queue_push(std::string_view key,
                                                        std::size_t threshold) {
    std::unique_lock lock(mutex_);
    auto queue = queues_.find(kSurfaceIvQueue);
    if (queue == queues_.end()) queue = queues_.try_emplace(std::string(kSurfaceIvQueue)).first;
    auto& entry = queue->second;
    entry.pending.emplace(key);
    const bool below = entry.pending.size() < threshold;
    EmitQueuePush push;
    // With threshold 3, key A arms a flush, B asks for nothing, and C asks for an immediate flush
    // and clears the mark. With threshold 1, the first key flushes at once without arming.
    if (entry.flush_scheduled) {
        if (!below) entry.flush_scheduled = false;
    } else {
        push.arm_flush = below;
        entry.flush_scheduled = below;
    }
    push.flush_now = !below;
    return push;
}

std::vector<std::string> MarketDataEmitQueueState::emit_queue_take_surface_iv() {
    std::unique_lock lock(mutex_);
    auto queue = queues_.find(kSurfaceIvQueue);
    if (queue == queues_.end()) return {};
    auto& entry = queue->second;
    std::vector<std::string> keys;
    keys.reserve(entry.pending.size());
    // Set elements are const, so each node is extracted to let its string be moved instead of
    // copied.
    while (!entry.pending.empty())
        keys.push_back(std::move(entry.pending.extract(entry.pending.begin()).value()));
    entry.flush_scheduled = false;
    return keys;
}

void MarketDataEmitQueueState::emit_queue_clear() {
    std::unique_lock lock(mutex_);
    queues_.clear();
}

}  // namespace ozmira_halvo::state::broker_state
