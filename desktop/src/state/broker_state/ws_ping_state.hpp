// The missed pongs of one broker session's websocket: the worker reports how many pongs in a row
// are missing; the session's own running total counts each newly missed one once.
//
// One per session listener, owned by its ping statistics loop and created afresh with it, so the
// counts start at zero for every session.
#pragma once

#include <cstdint>
#include <mutex>

#include "dtos/events_dtos/trade_events_dto.hpp"

namespace ozmira_halvo::state::broker_state {

class WsPingState {
public:
    // The telemetry of one ping statistics event: the total grows by the rise of the consecutive
    // count (saturating at the largest value, never wrapping) and never falls; a smaller count,
    // a recovery to 0 included, is stored as the new consecutive count.
    dtos::events_dtos::TradeWsPingTelemetry update(std::uint64_t rtt_ms,
                                                   std::uint64_t missed_pongs);

private:
    std::mutex mutex_;
    std::uint64_t last_consecutive_ = 0;
    std::uint64_t total_missed_ = 0;
};

}  // namespace ozmira_halvo::state::broker_state
