// Contract keys waiting to go to the front end together: the Greeks workers push the key of every
// option they priced, and one flush reads the points of all pending keys fresh and sends them as
// one surface batch. A key pushed again while pending changes nothing, so a contract that ticked
// many times in one flush window yields one point.
//
// The queues are named; the surface points use "surface_iv". One reader-writer lock over the map,
// held only for each map operation.
#pragma once

#include <cstddef>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ozmira_halvo::state::broker_state {

inline constexpr std::string_view kSurfaceIvQueue = "surface_iv";

struct EmitQueueEntry {
    std::unordered_set<std::string> pending;
    bool flush_scheduled = false;  // a timed flush is armed and has not taken the keys yet
};

// What the pusher must do: arm a timed flush, or flush at once.
struct EmitQueuePush {
    bool arm_flush = false;
    bool flush_now = false;
    friend bool operator==(const EmitQueuePush&, const EmitQueuePush&) = default;
};

class MarketDataEmitQueueState {
public:
    // Adds the key to "surface_iv". The first key of an idle queue arms a timed flush; the key
    // that brings the pending keys to `threshold` asks for a flush at once (and clears the armed
    // mark, so that the key after that flush arms a new timed one).
    EmitQueuePush emit_queue_push(std::string_view key, std::size_t threshold);

    // Every pending key of "surface_iv" (in no order), the queue left empty and unarmed.
    std::vector<std::string> emit_queue_take_surface_iv();

    // Every queue's keys and marks, at logout.
    void emit_queue_clear();

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, EmitQueueEntry, std::less<>> queues_;
};

}  // namespace ozmira_halvo::state::broker_state
