/*
 * Keeps the account lists by owner and derives from them a ready list of routes per account. Each
 * change goes through mutate, which applies it, rebuilds the routes and advances the revision
 * under one write lock, so a reader finds the three in step. Order look-ups read only the derived
 * routes, while snapshots are put together from the owners' lists.
 */
#include "state/trading_account_state/account_registry_state.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "ozmira_shared/utils/white_space.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::state::trading_account_state {

namespace {

// Repeats are looked for after trimming and with letter case kept, so " A1 ", "", "A1", "a1"
// becomes "A1", "a1".
std::vector<std::string> normalise_account_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    kept.reserve(ids.size());
    for (const auto& id : ids) {
        auto trimmed = ozmira_shared::utils::white_space::trim_white_space(id);
        if (trimmed.empty() || std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
        kept.emplace_back(trimmed);
    }
    return kept;
}

char registry_ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool registry_ids_equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return registry_ascii_lower(x) == registry_ascii_lower(y);
           });
}

// Ids of one kind that differ only in letter case count as equal here, which puts them side by
// side for the merge in rebuild_routes. Bytes are compared unsigned, so the order does not depend
// on whether char is signed.
bool registry_route_before(const AccountRoute& a, const AccountRoute& b) {
    const auto kind_a = domain::broker_connection_dm::tessaro_kind_name(a.adapter_kind);
    const auto kind_b = domain::broker_connection_dm::tessaro_kind_name(b.adapter_kind);
    if (kind_a != kind_b) return kind_a < kind_b;
    return std::lexicographical_compare(
        a.connection_id.begin(), a.connection_id.end(), b.connection_id.begin(),
        b.connection_id.end(), [](char x, char y) {
            return static_cast<unsigned char>(registry_ascii_lower(x)) <
                   static_cast<unsigned char>(registry_ascii_lower(y));
        });
}

}  // namespace

TradingAccountState::TradingAccountState(std::shared_ptr<TransitionGate> gate)
    : gate_(std::move(gate)) {}

// The change runs with the write lock held, so it must not call a method that locks this registry
// again. The routes are rebuilt before the lock is released; otherwise a look-up could still
// return a connection that was just removed.
template <class F>
void TradingAccountState::mutate(F&& change) {
    auto pass = gate_->enter(GateEntry::Mutation);
    std::unique_lock lock(mutex_);
    change();
    rebuild_routes();
    revision_.advance();
}

void TradingAccountState::rebuild_routes() {
    RoutesByAccount routes;
    // Owners in key order, so that of two connection ids that differ only in letter case the
    // first in key order stands.
    for (const auto& [key, ids] : accounts_)
        for (const auto& id : ids)
            routes[id].push_back(AccountRoute{key.connection_id, key.adapter_kind});
    // If two owners of one source and kind, ABC and abc, list the same account, the stable sort
    // leaves them in key order, ABC first, and unique keeps that one. It compares neighbours only,
    // so it depends on the sort before it.
    for (auto& [id, list] : routes) {
        std::stable_sort(list.begin(), list.end(), registry_route_before);
        auto last = std::unique(list.begin(), list.end(), [](const auto& kept, const auto& next) {
            return kept.adapter_kind == next.adapter_kind &&
                   registry_ids_equal_ignoring_case(kept.connection_id, next.connection_id);
        });
        list.erase(last, list.end());
    }
    routes_by_account_ = std::move(routes);
}

// The list is prepared before the gate and the lock are taken, and it replaces the stored list
// whole instead of adding to it.
void TradingAccountState::trading_account_replace_all(const AccountOwnerKey& key,
                                                      const std::vector<std::string>& accounts) {
    auto list = normalise_account_ids(accounts);
    mutate([&] { accounts_.insert_or_assign(key, std::move(list)); });
}

void TradingAccountState::trading_account_remove(const AccountOwnerKey& key) {
    mutate([&] { accounts_.erase(key); });
}

void TradingAccountState::trading_account_remove_connection(const std::string& connection_id) {
    mutate([&] {
        std::erase_if(accounts_,
                      [&](const auto& e) { return e.first.connection_id == connection_id; });
    });
}

// Keys of the connection source keep their accounts even under the same user name.
void TradingAccountState::trading_account_clear(const std::string& username) {
    mutate([&] {
        std::erase_if(accounts_, [&](const auto& e) {
            return e.first.source == AccountOwnerKey::Source::session &&
                   e.first.username == username;
        });
    });
}

void TradingAccountState::trading_account_clear_b() {
    mutate([&] { accounts_.clear(); });
}

dtos::trading_account_dtos::TradingAccountSnapshotDto
TradingAccountState::trading_account_read_snapshot() const {
    std::shared_lock lock(mutex_);
    dtos::trading_account_dtos::TradingAccountSnapshotDto out;
    std::set<std::string> merged;
    // Owners that share connection id and user name but differ in source or adapter kind fill one
    // entry together, so no owner's accounts are lost from it.
    for (const auto& [key, ids] : accounts_) {
        // The entry is created even when the owner's list is empty, so such an owner still shows
        // in the snapshot.
        auto& entry = out.accounts_by_connection[key.connection_id][key.username];
        for (const auto& id : ids) {
            merged.insert(id);
            if (std::find(entry.begin(), entry.end(), id) == entry.end()) entry.push_back(id);
        }
    }
    out.merged_accounts.assign(merged.begin(), merged.end());
    out.revision = revision_.value();
    return out;
}

std::uint64_t TradingAccountState::trading_account_get() const {
    std::shared_lock lock(mutex_);
    return revision_.value();
}

std::vector<AccountRoute> TradingAccountState::trading_account_find_for_order(
    std::string_view account_id) const {
    // Stored ids were trimmed on their way in, so an untrimmed argument would miss them.
    const auto trimmed = ozmira_shared::utils::white_space::trim_white_space(account_id);
    if (trimmed.empty()) return {};
    std::shared_lock lock(mutex_);
    const auto found = routes_by_account_.find(trimmed);
    if (found == routes_by_account_.end()) return {};
    // Returned as a copy, since a mutation may replace the list as soon as the lock is released.
    return found->second;
}

// Each removal is a mutation of its own, so readers may see some connections cleared and others
// not yet. Entries of a connection without a record stay.
void clear_connection_accounts(TradingAccountState& accounts,
                               const broker_connection_state::BrokerConnectionState& connections) {
    for (const auto& record : connections.list())
        accounts.trading_account_remove_connection(record.connection_id);
}

}  // namespace ozmira_halvo::state::trading_account_state
