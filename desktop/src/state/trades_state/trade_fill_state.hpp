// The program's trade fill history, as the front end loads it and follows it.
//
// The history is append-only: a fill, once stored, is never changed. A worker may deliver a fill
// again (with a price or contract fields it learnt later); a re-delivery of a fill with an
// identity (`trade_fill_identity_key`) is compared with the latest version of that fill. When it
// brings a new contract id, a new or changed exchange, product, contract date or broker symbol, or
// a price that differs, it is stored as that fill's correction (a normalization) with a number of
// its own, and the front end shows it in place of the base fill; otherwise it is ignored. A member
// the re-delivery does not carry keeps the stored value: a known price is never erased by a
// delivery without one. A fill without an identity is a new fill each time it comes.
//
// One counter numbers fills, corrections and the retirement barriers of cleared connections, from
// 0, each number used once (the largest one is kept once reached). Clearing a connection drops
// its fills and corrections and records the next number as its barrier: a window that holds a push
// of that connection numbered at or below the barrier drops it.
//
// One reader-writer lock; the fill routes take it under the route fence's mutex, never the
// reverse. Nothing here pushes: the callers push the outcome once every lock is released.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/tessaro_dm/trade_fill_dm.hpp"
#include "dtos/trades_dtos/trade_fill_dto.hpp"
#include "ozmira_shared/codec/shared_list.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "state/saturating_u64.hpp"

namespace ozmira_halvo::state::trades_state {

using domain::tessaro_dm::TradeFillWithSeq;

// What the store made of a fill: a new fill stored with its number (new_fill), a correction of a
// fill it holds stored with a new number (normalization), or a re-delivery that changed nothing
// (ignored: nothing stored, no number used). The store itself never refuses a fill; `error` is
// for a route that could not take it.
struct TradeFillIngest {
    enum class Kind : std::uint8_t { new_fill, normalization, ignored, error };
    Kind kind = Kind::ignored;
    std::optional<TradeFillWithSeq> fill;                 // new_fill, normalization
    std::optional<ozmira_shared::error::ApiError> error;  // error
};

class TradeFillState {
public:
    friend TradeFillIngest trade_fill_state_ingest(
        TradeFillState& state, ozmira_shared::nats::nats_payload::TradeFill fill);
    friend void trade_fill_state_clear_connection(TradeFillState& state,
                                                  std::string_view connection_id);
    friend dtos::trades_dtos::TradeFillSnapshot trade_fill_state_snapshot(
        const TradeFillState& state);

    // The connections that have a fill or a correction stored, each once.
    std::vector<std::string> connections_with_fills() const;

private:
    // Where the latest version of a keyed fill is: its base entry in `history_` until it is
    // corrected, then its entry in `normalization_updates_`.
    struct LatestFill {
        std::size_t history_index = 0;
        bool normalized = false;
    };

    const TradeFillWithSeq& latest_locked(const std::string& key, const LatestFill& at) const;
    void reindex_locked();

    mutable std::shared_mutex mutex_;
    // Base fills, ascending seq. A snapshot shares its full chunks rather than copying them.
    ozmira_shared::codec::SharedList<TradeFillWithSeq> history_;
    std::unordered_map<std::string, LatestFill> fills_by_key_;
    std::unordered_map<std::string, TradeFillWithSeq> normalization_updates_;
    std::unordered_map<std::string, std::uint64_t> retired_connection_sequences_;
    SaturatingU64 next_seq_;  // the next number to hand out
};

// Stores `fill` (its trade date rewritten to the date-only form first, an unreadable one dropped)
// and answers what became of it.
TradeFillIngest trade_fill_state_ingest(TradeFillState& state,
                                        ozmira_shared::nats::nats_payload::TradeFill fill);

// Drops every fill and correction of `connection_id` (matched byte for byte; fills without a
// connection never match) and records its retirement barrier, which uses up one number. A second
// clear replaces the barrier.
void trade_fill_state_clear_connection(TradeFillState& state, std::string_view connection_id);

// An independent copy: the history and the corrections in ascending number, the barriers, and the
// last number handed out (0 before any). The history's full chunks are shared, not copied, so the
// cost follows the number of corrections, not of fills.
dtos::trades_dtos::TradeFillSnapshot trade_fill_state_snapshot(const TradeFillState& state);

}  // namespace ozmira_halvo::state::trades_state
