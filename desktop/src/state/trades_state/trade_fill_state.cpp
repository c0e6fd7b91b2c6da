#include "state/trades_state/trade_fill_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "ozmira_shared/utils/date.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "state/trades_state/trade_fill_identity.hpp"

namespace ozmira_halvo::state::trades_state {

namespace {

namespace np = ozmira_shared::nats::nats_payload;

constexpr const char* kTradeFillStateLog = "ozmira_halvo::state::trades_state::trade_fill_state";

// An optional text of the re-delivery that is present and differs from the stored one.
bool take_present_fill_text(std::optional<std::string>& stored,
                            const std::optional<std::string>& incoming) {
    if (!incoming || stored == incoming) return false;
    stored = incoming;
    return true;
}

// Applies the re-delivery's contract and price members to the candidate; whether any changed.
// A member the re-delivery does not carry keeps the stored value, the price included.
bool normalize_fill_candidate(np::TradeFill& candidate, const np::TradeFill& incoming) {
    bool changed = false;
    if (candidate.contract_id != incoming.contract_id) {
        candidate.contract_id = incoming.contract_id;
        changed = true;
    }
    changed |= take_present_fill_text(candidate.exchange_name, incoming.exchange_name);
    changed |= take_present_fill_text(candidate.product_name, incoming.product_name);
    changed |= take_present_fill_text(candidate.contract_date, incoming.contract_date);
    changed |=
        take_present_fill_text(candidate.broker_contract_symbol, incoming.broker_contract_symbol);
    if (incoming.price && candidate.price != incoming.price) {
        candidate.price = incoming.price;
        changed = true;
    }
    return changed;
}

bool fill_of_connection(const np::TradeFill& fill, std::string_view connection_id) {
    return fill.connection_id && *fill.connection_id == connection_id;
}

bool by_fill_seq(const TradeFillWithSeq& a, const TradeFillWithSeq& b) {
    return a.seq < b.seq;
}

}  // namespace

const TradeFillWithSeq& TradeFillState::latest_locked(const std::string& key,
                                                      const LatestFill& at) const {
    if (at.normalized) {
        if (const auto it = normalization_updates_.find(key); it != normalization_updates_.end())
            return it->second;
    } else if (at.history_index < history_.size()) {
        return history_[at.history_index];
    }
    // A key that names no stored fill: the history can no longer be trusted.
    OZ_LOG_ERROR(kTradeFillStateLog, "existing key must resolve to cached fill: {}", key);
    std::abort();
}

void TradeFillState::reindex_locked() {
    for (std::size_t i = 0; i < history_.size(); ++i) {
        auto key = trade_fill_identity_key(history_[i].fill);
        if (!key) continue;
        const auto it = fills_by_key_.find(*key);
        if (it != fills_by_key_.end() && !it->second.normalized) it->second.history_index = i;
    }
}

std::vector<std::string> TradeFillState::connections_with_fills() const {
    std::shared_lock lock(mutex_);
    std::set<std::string> ids;
    for (const auto& entry : history_)
        if (entry.fill.connection_id) ids.insert(*entry.fill.connection_id);
    for (const auto& [key, entry] : normalization_updates_)
        if (entry.fill.connection_id) ids.insert(*entry.fill.connection_id);
    return {ids.begin(), ids.end()};
}

TradeFillIngest trade_fill_state_ingest(TradeFillState& state, np::TradeFill fill) {
    if (fill.trade_date)
        fill.trade_date = ozmira_shared::utils::date::normalize_date_only(*fill.trade_date);
    auto key = trade_fill_identity_key(fill);

    std::unique_lock lock(state.mutex_);
    const auto append = [&] {
        const std::uint64_t seq = state.next_seq_.value();
        state.next_seq_.advance();
        state.history_.push_back(TradeFillWithSeq{seq, std::move(fill)});
        return TradeFillIngest{TradeFillIngest::Kind::new_fill, state.history_.back(),
                               std::nullopt};
    };
    if (!key) return append();
    const auto found = state.fills_by_key_.find(*key);
    if (found == state.fills_by_key_.end()) {
        state.fills_by_key_.emplace(std::move(*key),
                                    TradeFillState::LatestFill{state.history_.size(), false});
        return append();
    }

    TradeFillWithSeq candidate{0, state.latest_locked(found->first, found->second).fill};
    if (!normalize_fill_candidate(candidate.fill, fill)) return {};
    candidate.fill.latency = fill.latency;
    candidate.seq = state.next_seq_.value();
    state.next_seq_.advance();
    found->second.normalized = true;
    state.normalization_updates_.insert_or_assign(found->first, candidate);
    return {TradeFillIngest::Kind::normalization, std::move(candidate), std::nullopt};
}

void trade_fill_state_clear_connection(TradeFillState& state, std::string_view connection_id) {
    std::unique_lock lock(state.mutex_);
    // A correction keeps its base fill's connection, so a key goes with its latest version.
    std::erase_if(state.fills_by_key_, [&](const auto& entry) {
        return fill_of_connection(state.latest_locked(entry.first, entry.second).fill,
                                  connection_id);
    });
    std::erase_if(state.normalization_updates_, [&](const auto& entry) {
        return fill_of_connection(entry.second.fill, connection_id);
    });
    const auto removed = state.history_.erase_if([&](const TradeFillWithSeq& entry) {
        return fill_of_connection(entry.fill, connection_id);
    });
    if (removed != 0) state.reindex_locked();
    state.retired_connection_sequences_.insert_or_assign(std::string(connection_id),
                                                         state.next_seq_.value());
    state.next_seq_.advance();
}

dtos::trades_dtos::TradeFillSnapshot trade_fill_state_snapshot(const TradeFillState& state) {
    dtos::trades_dtos::TradeFillSnapshot snapshot;
    std::shared_lock lock(state.mutex_);
    const std::uint64_t next = state.next_seq_.value();
    snapshot.last_seq = next == 0 ? 0 : next - 1;
    // Ascending as it stands: each fill is appended under the lock with the next number, and a
    // clear keeps the order of what stays.
    snapshot.fills = state.history_;
    snapshot.normalization_updates.reserve(state.normalization_updates_.size());
    for (const auto& [key, entry] : state.normalization_updates_)
        snapshot.normalization_updates.push_back(entry);
    snapshot.retired_connection_sequences.emplace(state.retired_connection_sequences_.begin(),
                                                  state.retired_connection_sequences_.end());
    lock.unlock();
    std::sort(snapshot.normalization_updates.begin(), snapshot.normalization_updates.end(),
              by_fill_seq);
    return snapshot;
}

}  // namespace ozmira_halvo::state::trades_state
