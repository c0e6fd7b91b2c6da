#include "state/trades_state/trader_position_state.hpp"

#include <limits>

namespace ozmira_halvo::state::trades_state {

dtos::events_dtos::TraderPositionBatch TraderPositionState::apply_packet(
    ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket packet) {
    std::lock_guard lock(mutex_);
    const std::uint64_t seq = next_seq_;
    if (next_seq_ != std::numeric_limits<std::uint64_t>::max()) ++next_seq_;
    return {seq, std::move(packet.trader_account_positions), {}};
}

}  // namespace ozmira_halvo::state::trades_state
