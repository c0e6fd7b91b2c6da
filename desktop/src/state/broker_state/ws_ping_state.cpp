/*
 * Turns each reported run of missing pongs into a running total, under one mutex so that
 * concurrent updates cannot count the same rise twice.
 */
#include "state/broker_state/ws_ping_state.hpp"

#include <limits>

namespace ozmira_halvo::state::broker_state {

dtos::events_dtos::TradeWsPingTelemetry WsPingState::update(std::uint64_t rtt_ms,
                                                            std::uint64_t missed_pongs) {
    std::uint64_t total = 0;
    {
        std::lock_guard lock(mutex_);
        // Reports of 2, 3, 0 and 1 leave totals of 2, 3, 3 and 4.
        if (missed_pongs > last_consecutive_) {
            const std::uint64_t rise = missed_pongs - last_consecutive_;
            const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total_missed_;
            total_missed_ += rise < room ? rise : room;
        }
        last_consecutive_ = missed_pongs;
        total = total_missed_;
    }
    return {rtt_ms, missed_pongs, total};
}

}  // namespace ozmira_halvo::state::broker_state
