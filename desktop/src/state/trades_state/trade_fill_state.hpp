// The program's trade fills as the front end sees them: each accepted fill with the sequence
// number it was given. For now the store only numbers what the fill routing hands it, from 1 (a
// front end holding an empty snapshot, last seq 0, keeps the first fill); the fill history and
// its corrections come with the fill store proper.
#pragma once

#include <cstdint>
#include <mutex>

#include "domain/tessaro_dm/trade_fill_dm.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace ozmira_halvo::state::trades_state {

using domain::tessaro_dm::TradeFillWithSeq;

class TradeFillState {
public:
    // The fill with the next sequence number (the largest number is kept once reached).
    TradeFillWithSeq ingest(ozmira_shared::nats::nats_payload::TradeFill fill);

private:
    std::mutex mutex_;
    std::uint64_t next_seq_ = 1;
};

}  // namespace ozmira_halvo::state::trades_state
