/*
 * Merges position packets into one shared table and turns each change into a numbered batch. A
 * packet is first reduced to one row per position without the lock; then, under the exclusive
 * lock, the accounts it covers are worked out, their old rows taken out and the new ones appended.
 * Removal by connection works on the same table and sequence, and also drops the accounts
 * remembered for the owners. Callers get copies of rows, never references into the table.
 */
#include "state/trades_state/trader_position_state.hpp"

#include <functional>
#include <mutex>
#include <tuple>
#include <unordered_set>

namespace ozmira_halvo::state::trades_state {

namespace {

namespace np = ozmira_shared::nats::nats_payload;

// The members that tell one position row from another, viewed in place; quantities, prices and
// the trade day are values of the row. Views into the packet's rows, which outlive the merge.
struct PositionKeyView {
    const np::TraderAccountPosition* row = nullptr;

    friend bool operator==(const PositionKeyView& a, const PositionKeyView& b) {
        const auto& x = *a.row;
        const auto& y = *b.row;
        return std::tie(x.connection_id, x.trader_account, x.exchange_name, x.contract_name,
                        x.contract_date, x.hedge_flag, x.investment_unit) ==
               std::tie(y.connection_id, y.trader_account, y.exchange_name, y.contract_name,
                        y.contract_date, y.hedge_flag, y.investment_unit);
    }
};

void mix_position_hash(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void mix_optional_text(std::size_t& seed, const std::optional<std::string>& text) {
    mix_position_hash(seed, text ? std::hash<std::string>{}(*text) : 0x51ed27a3U);
    mix_position_hash(seed, text ? 1 : 0);
}

// Reads the same members as the key's equality. A member hashed here but not compared there would
// give equal rows different hashes, and look-ups would miss them.
struct PositionKeyViewHash {
    std::size_t operator()(const PositionKeyView& key) const noexcept {
        const auto& r = *key.row;
        const std::hash<std::string> text;
        std::size_t seed = text(r.trader_account);
        mix_optional_text(seed, r.connection_id);
        mix_position_hash(seed, text(r.exchange_name));
        mix_position_hash(seed, text(r.contract_name));
        mix_position_hash(seed, text(r.contract_date));
        // The added 1 keeps an absent flag (0) apart from a present flag whose value is 0 (1).
        mix_position_hash(seed, r.hedge_flag ? static_cast<std::size_t>(*r.hedge_flag) + 1 : 0);
        mix_optional_text(seed, r.investment_unit);
        return seed;
    }
};

}  // namespace

std::size_t TraderPositionState::OwnerKeyHash::operator()(const OwnerKey& key) const noexcept {
    std::size_t seed = std::hash<std::string>{}(key.owner);
    mix_optional_text(seed, key.connection_id);
    return seed;
}

std::vector<std::string> TraderPositionState::connections_with_positions() const {
    std::shared_lock lock(mutex_);
    std::set<std::string> ids;
    for (const auto& row : positions_)
        if (row.connection_id) ids.insert(*row.connection_id);
    return {ids.begin(), ids.end()};
}

dtos::events_dtos::TraderPositionBatch trader_positions_apply_snapshot(
    TraderPositionState& state, np::TraderAccountPositionsPacket packet) {
    // Stamped and de-duplicated before the lock: the lists often arrive unchanged and whole.
    auto& rows = packet.trader_account_positions;
    // The connection is part of the position key, so it has to be set before the first row is
    // hashed.
    for (auto& row : rows) row.connection_id = packet.connection_id;
    std::unordered_map<PositionKeyView, std::size_t, PositionKeyViewHash> place;
    place.reserve(rows.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The mapped number is the row's index among the kept rows. For rows A, B, A2, where A and
        // A2 are one position, A takes 0 and B takes 1; A2 then overwrites index 0, and two rows
        // remain in the order A2, B.
        const auto [it, fresh] = place.try_emplace(PositionKeyView{&rows[i]}, kept);
        if (fresh) {
            if (kept != i) {
                rows[kept] = std::move(rows[i]);
                // The key now lives in its new place.
                place.erase(it);
                place.emplace(PositionKeyView{&rows[kept]}, kept);
            }
            ++kept;
        } else {
            rows[it->second] = std::move(rows[i]);
        }
    }
    // Shrinking does not reallocate, so the views of the kept rows stay valid for the look-ups
    // under the lock.
    rows.resize(kept);
    std::unordered_set<std::string_view> listed;
    for (const auto& row : rows) listed.insert(row.trader_account);

    dtos::events_dtos::TraderPositionBatch batch;
    std::unique_lock lock(state.mutex_);
    std::set<std::string> affected;
    if (!packet.trader_account.empty()) {
        TraderPositionState::OwnerKey owner{packet.connection_id, packet.trader_account};
        const auto previous = state.owner_accounts_.find(owner);
        std::set<std::string> now(listed.begin(), listed.end());
        // With remembered accounts A and B and a packet that lists only A, both are affected: A's
        // rows are replaced, B's leave, and only A is remembered for the next packet.
        if (!rows.empty()) {
            affected = now;
            if (previous != state.owner_accounts_.end()) {
                affected.insert(previous->second.begin(), previous->second.end());
                previous->second = std::move(now);
            } else {
                state.owner_accounts_.emplace(std::move(owner), std::move(now));
            }
        } else if (previous != state.owner_accounts_.end()) {
            affected = std::move(previous->second);
            state.owner_accounts_.erase(previous);
        } else {
            // Nothing is remembered for this owner, so an empty list can speak only for the
            // account named as the owner.
            affected.insert(packet.trader_account);
        }
    } else {
        // Without an owner nothing is remembered or looked up; an empty packet then affects no
        // account, and only the sequence moves.
        affected.insert(listed.begin(), listed.end());
    }

    if (!affected.empty()) {
        std::erase_if(state.positions_, [&](const np::TraderAccountPosition& row) {
            if (row.connection_id != packet.connection_id || !affected.contains(row.trader_account))
                return false;
            // A row the packet lists again is replaced, not removed.
            if (!place.contains(PositionKeyView{&row})) batch.removed_positions.push_back(row);
            return true;
        });
    }
    // Copied, not moved, because the batch takes the rows below. The old rows of these accounts
    // are gone by now, so no position ends up in the table twice.
    state.positions_.insert(state.positions_.end(), rows.begin(), rows.end());
    batch.seq = state.seq_.advance();
    lock.unlock();
    batch.positions = std::move(rows);
    return batch;
}

dtos::events_dtos::TraderPositionBatch trader_positions_remove_for_owner(
    TraderPositionState& state, std::string_view connection_id) {
    dtos::events_dtos::TraderPositionBatch batch;
    std::unique_lock lock(state.mutex_);
    batch.seq = state.seq_.advance();
    std::erase_if(state.positions_, [&](const np::TraderAccountPosition& row) {
        if (!row.connection_id || *row.connection_id != connection_id) return false;
        batch.removed_positions.push_back(row);
        return true;
    });
    // The remembered accounts go in the same locked step as the rows, so the next packet of such
    // an owner is handled like its first.
    std::erase_if(state.owner_accounts_, [&](const auto& entry) {
        return entry.first.connection_id && *entry.first.connection_id == connection_id;
    });
    return batch;
}

dtos::trades_dtos::TraderPositionSnapshot trader_positions_snapshot(
    const TraderPositionState& state) {
    dtos::trades_dtos::TraderPositionSnapshot snapshot;
    std::shared_lock lock(state.mutex_);
    // Rows and number are read under one lock, so the number belongs to exactly these rows and a
    // caller can tell which batches they already contain.
    snapshot.positions = state.positions_;
    snapshot.last_seq = state.seq_.value();
    return snapshot;
}

}  // namespace ozmira_halvo::state::trades_state
