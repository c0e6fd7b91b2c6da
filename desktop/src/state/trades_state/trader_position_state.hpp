// The trader accounts' positions as the front end sees them: each packet a worker reports becomes
// one numbered batch. For now the state only numbers the batches, from 1 (a front end holding an
// empty snapshot, last seq 0, keeps the first); merging packets into held positions, and the
// removed positions that follow from it, come with the position store proper.
#pragma once

#include <cstdint>
#include <mutex>

#include "dtos/events_dtos/trade_events_dto.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"

namespace ozmira_halvo::state::trades_state {

class TraderPositionState {
public:
    dtos::events_dtos::TraderPositionBatch apply_packet(
        ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket packet);

private:
    std::mutex mutex_;
    std::uint64_t next_seq_ = 1;
};

}  // namespace ozmira_halvo::state::trades_state
