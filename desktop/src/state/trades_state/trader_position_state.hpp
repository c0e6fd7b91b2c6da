// The trader accounts' positions as the workers last reported them, one table for the program, and
// every change to it as one numbered batch for the front end.
//
// A packet is the complete position list of one owner account of one connection, not a delta: it
// replaces the rows it covers, and rows it no longer lists come back as removed. A row is one
// (connection, trader account, exchange, contract, contract date, hedge flag, investment unit);
// an absent optional member matches only an absent one. Every change raises the sequence by one,
// even one that touched nothing, so the numbers the front end sees grow but are not contiguous.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dtos/events_dtos/trade_events_dto.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "state/saturating_u64.hpp"

namespace ozmira_halvo::state::trades_state {

class TraderPositionState {
public:
    // Merges one packet, stamped with its connection by the caller: the rows of the accounts the
    // owner's previous and this packet cover on that connection are replaced by the packet's
    // (a later row of the same position replacing an earlier one in its place). The batch holds the
    // packet's rows and the rows that left without a replacement.
    dtos::events_dtos::TraderPositionBatch apply_packet(
        ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket packet);

    // Every row of the connection, taken out; the batch holds them as they were stored.
    friend dtos::events_dtos::TraderPositionBatch trader_positions_remove_for_owner(
        TraderPositionState& state, std::string_view connection_id);

private:
    using OwnerKey = std::pair<std::optional<std::string>, std::string>;

    std::uint64_t next_seq_locked();

    mutable std::mutex mutex_;
    std::vector<ozmira_shared::nats::nats_payload::TraderAccountPosition> positions_;
    // The trader accounts the owner's last non-empty packet held, so that its next packet also
    // retires the rows of an account it stopped listing.
    std::map<OwnerKey, std::set<std::string>> owner_accounts_;
    SaturatingU64 seq_;
};

dtos::events_dtos::TraderPositionBatch trader_positions_remove_for_owner(
    TraderPositionState& state, std::string_view connection_id);

}  // namespace ozmira_halvo::state::trades_state
