// The program's trade fills as the front end sees them: each accepted fill with the sequence
// number it was given. For now the store only numbers what the fill routing hands it, from 1 (a
// front end holding an empty snapshot, last seq 0, keeps the first fill); the fill history and
// its corrections come with the fill store proper.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "domain/tessaro_dm/trade_fill_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "state/saturating_u64.hpp"

namespace ozmira_halvo::state::trades_state {

using domain::tessaro_dm::TradeFillWithSeq;

// What the store made of a fill: a new fill with its number, a correction of one it holds
// (normalization), a fill it had already (ignored), or a fill it could not take (error).
struct TradeFillIngest {
    enum class Kind : std::uint8_t { new_fill, normalization, ignored, error };
    Kind kind = Kind::ignored;
    std::optional<TradeFillWithSeq> fill;                 // new_fill, normalization
    std::optional<ozmira_shared::error::ApiError> error;  // error
};

class TradeFillState {
public:
    // The fill with the next sequence number (the largest number is kept once reached); for now
    // every fill is a new one.
    TradeFillIngest ingest(ozmira_shared::nats::nats_payload::TradeFill fill);

private:
    std::mutex mutex_;
    SaturatingU64 next_seq_{1};
};

// Drops the fills of `connection_id` (a deleted or re-pointed connection). The store keeps no
// fill of its own yet, only the numbering, which goes on: nothing of the connection to drop.
void trade_fill_state_clear_connection(TradeFillState& state, std::string_view connection_id);

}  // namespace ozmira_halvo::state::trades_state
