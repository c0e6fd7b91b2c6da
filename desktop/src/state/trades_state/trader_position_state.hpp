// The trader accounts' positions as the workers last reported them, one table for the program, and
// every change to it as one numbered batch for the front end.
//
// A packet is the complete position list of one owner account of one connection, not a delta: it
// replaces the rows it covers, and rows it no longer lists come back as removed. The owner's
// packet may list other trader accounts too; the table remembers which, so that the owner's next
// packet also retires the rows of an account it stopped listing. A row is one (connection, trader
// account, exchange, contract, contract date, hedge flag, investment unit), compared byte for
// byte; an absent optional member matches only an absent one. Every change raises the sequence by
// one, even one that touched nothing, so the numbers the front end sees grow but are not
// contiguous, and nothing ever sets them back.
//
// One reader-writer lock. The route fence's callers hold its mutex around a merge or a removal
// (and never hold the settlement ordering's lock with this one); the batch is pushed once every
// lock is released.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dtos/events_dtos/trade_events_dto.hpp"
#include "dtos/trades_dtos/trader_position_dto.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "state/saturating_u64.hpp"

namespace ozmira_halvo::state::trades_state {

class TraderPositionState {
public:
    friend dtos::events_dtos::TraderPositionBatch trader_positions_apply_snapshot(
        TraderPositionState& state,
        ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket packet);
    friend dtos::events_dtos::TraderPositionBatch trader_positions_remove_for_owner(
        TraderPositionState& state, std::string_view connection_id);
    friend dtos::trades_dtos::TraderPositionSnapshot trader_positions_snapshot(
        const TraderPositionState& state);

    // The connections that have a row in the table, each once.
    std::vector<std::string> connections_with_positions() const;

private:
    struct OwnerKey {
        std::optional<std::string> connection_id;
        std::string owner;
        friend bool operator==(const OwnerKey&, const OwnerKey&) = default;
    };
    struct OwnerKeyHash {
        std::size_t operator()(const OwnerKey& key) const noexcept;
    };

    mutable std::shared_mutex mutex_;
    std::vector<ozmira_shared::nats::nats_payload::TraderAccountPosition> positions_;
    // The trader accounts the owner's last non-empty packet held.
    std::unordered_map<OwnerKey, std::set<std::string>, OwnerKeyHash> owner_accounts_;
    SaturatingU64 seq_;
};

// Merges one packet, stamped with its connection by the caller: every row takes the packet's
// connection (absent included), rows of one position are kept once (in the first one's place,
// with the last one's values), the rows of the accounts that the owner's previous and this packet
// cover on that connection are replaced by the packet's, and the new rows go to the end of the
// table. A packet without an owner covers only the accounts it lists. The batch holds the
// packet's rows and the rows that left without a replacement.
dtos::events_dtos::TraderPositionBatch trader_positions_apply_snapshot(
    TraderPositionState& state,
    ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket packet);

// Every row of the connection, taken out, and its owners forgotten; the batch holds the rows as
// they were stored. Rows without a connection are never matched.
dtos::events_dtos::TraderPositionBatch trader_positions_remove_for_owner(
    TraderPositionState& state, std::string_view connection_id);

// Every row in table order and the number of the last change they contain.
dtos::trades_dtos::TraderPositionSnapshot trader_positions_snapshot(
    const TraderPositionState& state);

}  // namespace ozmira_halvo::state::trades_state
