#include "state/trades_state/trade_fill_state.hpp"

namespace ozmira_halvo::state::trades_state {

TradeFillIngest TradeFillState::ingest(ozmira_shared::nats::nats_payload::TradeFill fill) {
    std::lock_guard lock(mutex_);
    const std::uint64_t seq = next_seq_.value();
    next_seq_.advance();
    return {TradeFillIngest::Kind::new_fill, TradeFillWithSeq{seq, std::move(fill)}, std::nullopt};
}

void trade_fill_state_clear_connection(TradeFillState&, std::string_view) {}

}  // namespace ozmira_halvo::state::trades_state
