/*
 * Keeps one ordering entry per lower-cased connection id and a scope token beside it, both changed
 * under one mutex. An admission creates, restarts or tests the entry and then registers the scope
 * again, which makes tokens read earlier stale. A watch reads the token first and hands it back
 * later to learn whether it may retire positions. Separately, a watched map counts the decisions
 * held for each worker, and reads wait there until their worker's entry is gone.
 */
#include "state/trading_account_state/settlement_state.hpp"

#include <utility>

namespace ozmira_halvo::state::trading_account_state {

namespace {

using ozmira_runtime_safety::FenceValue;

// One spelling per connection: ASCII letters lower-cased, every other byte as it is.
std::string settlement_connection_key(std::string_view connection_id) {
    // Works on a copy, so the route keeps its own spelling: "Conn1" and "conn1" share a key, yet
    // their routes still compare unequal.
    std::string key(connection_id);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// False for a fence that holds nothing yet; the kind is checked before the number is read.
bool settlement_fence_holds(const ozmira_runtime_safety::MonotonicFence& fence,
                            std::uint32_t revision) {
    const auto last = fence.last();
    return last && last->kind() == FenceValue::Kind::Unsigned && last->unsigned_value() == revision;
}

}  // namespace

SettlementDecisions::Held::Held(std::shared_ptr<SettlementDecisions> decisions, Worker worker)
    : decisions_(std::move(decisions)), worker_(std::move(worker)) {
    decisions_->held_.send_modify([&](auto& held) { ++held[worker_]; });
}

// Two holds on one worker count 2, then 1; the last one erases the entry, because waiters test for
// the key's presence and not for its count.
SettlementDecisions::Held::~Held() {
    if (!decisions_) return;  // moved from
    decisions_->held_.send_modify([&](auto& held) {
        if (auto it = held.find(worker_); it != held.end() && --it->second == 0) held.erase(it);
    });
}

SettlementDecisions::Worker SettlementDecisions::worker_of(const SettlementRoute& route) {
    return {route.adapter_type, route.connection_id, route.worker_generation};
}

// Takes the worker by value: the coroutine may still be suspended after the caller's temporary
// tuple is gone.
boost::asio::awaitable<void> SettlementDecisions::wait_until_none(Worker worker) const {
    // Subscribing before the first look means a hold dropped between the look and the wait still
    // wakes this loop.
    auto changes = held_.subscribe();
    for (;;) {
        if (!changes.borrow_and_update()->contains(worker)) co_return;
        // The Watch lives as long as this state, which outlives every request that reads it.
        (void)co_await changes.changed();
    }
}

void SettlementState::settlement_snapshot_order_a(std::string_view connection_id) {
    const auto key = settlement_connection_key(connection_id);
    std::lock_guard lock(mutex_);
    entries_.erase(key);
    // An id the registry refuses (blank) holds no token: nothing to release.
    (void)scopes_.release_scope(key);
}

bool SettlementState::settlement_snapshot_order_b(const SettlementRoute& route,
                                                  std::optional<std::uint64_t> token) {
    if (!token) return false;
    const auto key = settlement_connection_key(route.connection_id);
    std::lock_guard lock(mutex_);
    // The token alone is not enough: the entry's route must match too, and on either mismatch both
    // entry and token stay as they are.
    if (!scopes_.scope_token_matches(key, *token)) return false;
    const auto entry = entries_.find(key);
    if (entry == entries_.end() || entry->second.route != route) return false;
    entries_.erase(entry);
    (void)scopes_.release_scope(key);
    return true;
}

SettlementAdmission SettlementState::settlement_snapshot_order_c(SettlementRoute route,
                                                                 std::string_view session_id,
                                                                 std::uint32_t revision) {
    if (session_id.empty() || revision == 0) return SettlementAdmission::rejected;
    auto key = settlement_connection_key(route.connection_id);
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        found =
            entries_
                .emplace(key, SettlementOrderEntry{{}, std::move(route), std::string(session_id)})
                .first;
    } else if (found->second.route != route) {
        // A different route replaces the whole entry, fence included. After revision 9 under
        // generation 1, revision 1 under generation 2 meets an empty fence instead of being
        // compared with 9.
        found->second = SettlementOrderEntry{{}, std::move(route), std::string(session_id)};
    } else if (found->second.session_id != session_id) {
        return SettlementAdmission::rejected;
    }
    auto& entry = found->second;
    SettlementAdmission outcome = SettlementAdmission::advanced;
    // Equality is tested before the fence is moved, so a repeat of revision 5 while 5 is held
    // reports unchanged.
    if (settlement_fence_holds(entry.fence, revision)) {
        outcome = SettlementAdmission::unchanged;
    } else if (entry.fence.advance_fence(FenceValue::Unsigned(revision))) {
        outcome = SettlementAdmission::rejected;
    }
    // Reached for unchanged and out-of-order revisions as well, so even a repeated snapshot keeps
    // an older watch from retiring positions.
    if (!scopes_.register_scope(key)) return SettlementAdmission::rejected;
    return outcome;
}

bool SettlementState::settlement_snapshot_order_d(const SettlementRoute& route,
                                                  std::string_view session_id,
                                                  std::uint32_t revision) const {
    const auto key = settlement_connection_key(route.connection_id);
    std::lock_guard lock(mutex_);
    const auto entry = entries_.find(key);
    return entry != entries_.end() && entry->second.route == route &&
           entry->second.session_id == session_id &&
           settlement_fence_holds(entry->second.fence, revision);
}

std::optional<std::uint64_t> SettlementState::settlement_snapshot_order_e(
    const SettlementRoute& route) const {
    const auto key = settlement_connection_key(route.connection_id);
    std::lock_guard lock(mutex_);
    const auto entry = entries_.find(key);
    if (entry == entries_.end() || entry->second.route != route) return std::nullopt;
    return scopes_.scope_token(key);
}

}  // namespace ozmira_halvo::state::trading_account_state
