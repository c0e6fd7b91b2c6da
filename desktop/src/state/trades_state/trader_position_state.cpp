#include "state/trades_state/trader_position_state.hpp"

#include <tuple>

namespace ozmira_halvo::state::trades_state {

namespace {

namespace np = ozmira_shared::nats::nats_payload;

// The members that tell one position row from another; quantities, prices and the trade day are
// values of the row.
auto position_key(const np::TraderAccountPosition& row) {
    return std::tie(row.connection_id, row.trader_account, row.exchange_name, row.contract_name,
                    row.contract_date, row.hedge_flag, row.investment_unit);
}
using PositionKeyValue =
    std::tuple<std::optional<std::string>, std::string, std::string, std::string, std::string,
               std::optional<np::CanonicalHedgeFlag>, std::optional<std::string>>;

PositionKeyValue key_value(const np::TraderAccountPosition& row) {
    return PositionKeyValue(position_key(row));
}

}  // namespace

std::uint64_t TraderPositionState::next_seq_locked() {
    return seq_.advance();
}

dtos::events_dtos::TraderPositionBatch TraderPositionState::apply_packet(
    np::TraderAccountPositionsPacket packet) {
    // Stamped and de-duplicated before the lock: the lists often arrive unchanged and whole.
    std::vector<np::TraderAccountPosition> rows;
    rows.reserve(packet.trader_account_positions.size());
    std::map<PositionKeyValue, std::size_t> place;
    for (auto& row : packet.trader_account_positions) {
        row.connection_id = packet.connection_id;
        auto [it, fresh] = place.try_emplace(key_value(row), rows.size());
        if (fresh) {
            rows.push_back(std::move(row));
        } else {
            rows[it->second] = std::move(row);
        }
    }

    std::lock_guard lock(mutex_);
    std::set<std::string> listed;
    for (const auto& row : rows) listed.insert(row.trader_account);
    std::set<std::string> affected;
    if (!packet.trader_account.empty()) {
        OwnerKey owner{packet.connection_id, packet.trader_account};
        const auto previous = owner_accounts_.find(owner);
        if (!rows.empty()) {
            affected = listed;
            if (previous != owner_accounts_.end()) {
                affected.insert(previous->second.begin(), previous->second.end());
                previous->second = std::move(listed);
            } else {
                owner_accounts_.emplace(std::move(owner), std::move(listed));
            }
        } else if (previous != owner_accounts_.end()) {
            affected = std::move(previous->second);
            owner_accounts_.erase(previous);
        } else {
            affected.insert(packet.trader_account);
        }
    } else {
        affected = std::move(listed);
    }

    dtos::events_dtos::TraderPositionBatch batch;
    if (!affected.empty()) {
        std::erase_if(positions_, [&](const np::TraderAccountPosition& row) {
            if (row.connection_id != packet.connection_id || !affected.contains(row.trader_account))
                return false;
            // A row the packet lists again is replaced, not removed.
            if (!place.contains(key_value(row))) batch.removed_positions.push_back(row);
            return true;
        });
    }
    positions_.insert(positions_.end(), rows.begin(), rows.end());
    batch.seq = next_seq_locked();
    batch.positions = std::move(rows);
    return batch;
}

dtos::events_dtos::TraderPositionBatch trader_positions_remove_for_owner(
    TraderPositionState& state, std::string_view connection_id) {
    std::lock_guard lock(state.mutex_);
    dtos::events_dtos::TraderPositionBatch batch;
    batch.seq = state.next_seq_locked();
    std::erase_if(state.positions_, [&](const np::TraderAccountPosition& row) {
        if (!row.connection_id || *row.connection_id != connection_id) return false;
        batch.removed_positions.push_back(row);
        return true;
    });
    std::erase_if(state.owner_accounts_, [&](const auto& entry) {
        return entry.first.first && *entry.first.first == connection_id;
    });
    return batch;
}

}  // namespace ozmira_halvo::state::trades_state
