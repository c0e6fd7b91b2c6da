/*
 * Holds the operations on the session's order and fill cache: stable client order ids per chain,
 * merged order snapshots, fills kept for republication, and the latest status of a chain. The
 * order path merges and stores snapshots here, and the fill path reads them back under the client
 * order id and trader account, so both sides must form that pair alike. Snapshot lookups use a
 * view of the key to avoid copying strings, which works because view and stored key hash through
 * the same function. The functions take no lock, so the caller must keep access to one task at a
 * time.
 */
#include "adapters/cqg/state/orders/order_fill_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::state::orders {

namespace {

using ozmira_shared::utils::white_space::trim_white_space;

// Mixes the second hash into the first. The seed is shifted as well as added, so the result
// depends on the order of the two, and callers must pass them in the same order.
std::size_t combined(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6U) + (seed >> 2U));
}

// Shared by the stored key and its view: equal keys must hash equally in both forms, or a lookup
// by view would miss entries that exist. A null account takes a fixed seed, and equality still
// decides if that collides with a real one.
std::size_t snapshot_hash(const std::string* trader_account, std::string_view client_order_id) {
    const std::size_t account =
        trader_account == nullptr ? 0x51ed27U : std::hash<std::string_view>{}(*trader_account);
    return combined(account, std::hash<std::string_view>{}(client_order_id));
}

// Each member the order lacks, from the snapshot.
template <class... Members>
void take_absent(Order& order, const Order& snapshot, Members Order::*... members) {
    ((order.*members || !(snapshot.*members) ? void() : void(order.*members = snapshot.*members)),
     ...);
}

// The trimmed client order id the chain was placed under, as far as the status's transactions
// tell; empty when the order's own id is.
std::string_view first_cqg_client_order_id(const webapi::OrderStatus& status) {
    // Needs status.order to be set, which the caller checks. The view points into the status, so
    // it must be copied before the status goes away.
    std::string_view id = trim_white_space(status.order->cl_order_id);
    // Each step goes one request back, so no chain is longer than the transactions; the bound
    // also ends a loop of ids that name each other.
    for (std::size_t steps = 0; !id.empty() && steps < status.transaction_statuses.size();
         ++steps) {
        // Looks for the request that introduced the current id and names the one it replaced. With
        // order id C and transactions C replacing B and B replacing A, the first step gives B, the
        // second A, and the bound of two ends the walk. Blank original ids are ignored, so a plain
        // placement ends the chain.
        const auto replaced =
            std::find_if(status.transaction_statuses.begin(), status.transaction_statuses.end(),
                         [id](const webapi::TransactionStatus& transaction) {
                             return transaction.orig_cl_order_id &&
                                    !trim_white_space(*transaction.orig_cl_order_id).empty() &&
                                    trim_white_space(transaction.cl_order_id) == id;
                         });
        if (replaced == status.transaction_statuses.end()) break;
        id = trim_white_space(*replaced->orig_cl_order_id);
    }
    return id;
}

}  // namespace

std::size_t CqgOrderKeyHash::operator()(const CqgOrderIdentityKey& key) const noexcept {
    return combined(std::hash<std::int32_t>{}(key.account_id),
                    std::hash<std::string_view>{}(key.stable_client_order_id));
}

std::size_t CqgOrderKeyHash::operator()(const CqgOrderSnapshotKey& key) const noexcept {
    return snapshot_hash(key.trader_account ? &*key.trader_account : nullptr, key.client_order_id);
}

std::size_t CqgOrderKeyHash::operator()(const CqgOrderSnapshotKeyView& key) const noexcept {
    return snapshot_hash(key.trader_account, key.client_order_id);
}

bool CqgOrderKeyEqual::operator()(const CqgOrderSnapshotKeyView& a,
                                  const CqgOrderSnapshotKey& b) const noexcept {
    // Absent and present accounts never match, not even when the present one is empty. Past this
    // line both are absent or both present, which makes the dereferences below valid.
    if ((a.trader_account == nullptr) != !b.trader_account) return false;
    if (a.trader_account != nullptr && *a.trader_account != *b.trader_account) return false;
    return a.client_order_id == b.client_order_id;
}

// Account 7 with chain "X" gives "7:X". The account part is a number and holds no colon, so two
// different pairs cannot give the same key.
std::string cqg_chain_key(const webapi::OrderStatus& status) {
    return fmt::format("{}:{}", status.account_id, status.chain_order_id);
}

std::optional<std::string> stable_cqg_client_order_id(CqgOrderFillCache& cache,
                                                      const webapi::OrderStatus& status) {
    // Without a chain id, the orders of one account would all share one key and receive each
    // other's client order id.
    if (!status.order || status.chain_order_id.empty()) return std::nullopt;
    std::string key = cqg_chain_key(status);
    // The first answer for a chain stays. A later status may list fewer transactions and lead to a
    // newer id, and the chain's fills would then no longer find the snapshot stored under the
    // first one.
    if (const auto known = cache.chain_client_ids.find(key); known != cache.chain_client_ids.end())
        return known->second;
    const std::string_view first = first_cqg_client_order_id(status);
    // Falls back to the chain order id when the order's own client id is blank. This makes the
    // copy that outlives the status.
    std::string id(first.empty() ? std::string_view(status.chain_order_id) : first);
    cache.chain_client_ids.emplace(std::move(key), id);
    return id;
}

void remember_cqg_order_identity(CqgOrderFillCache& cache, CqgOrderIdentity identity) {
    // The key copies the id before the identity is moved into the map on the next line.
    CqgOrderIdentityKey key{identity.account_id, identity.stable_client_order_id};
    cache.order_identities.insert_or_assign(std::move(key), std::move(identity));
}

void fill_order_from_snapshot(Order& order, const Order& snapshot) {
    // A value the order already has wins, so newer data is never overwritten by older; an empty
    // string inside an optional counts as present. A new optional member of Order must be added to
    // this list to be carried over.
    take_absent(order, snapshot, &Order::api_id, &Order::user_id, &Order::trader_account,
                &Order::exchange_name, &Order::contract_name, &Order::contract_date,
                &Order::order_id, &Order::broker_order_id, &Order::side, &Order::qty, &Order::price,
                &Order::status, &Order::order_type, &Order::time_in_force,
                &Order::canonical_open_close, &Order::canonical_hedge_flag, &Order::status_code,
                &Order::order_side, &Order::lots, &Order::amount_filled, &Order::remaining_qty,
                &Order::price1, &Order::price2, &Order::average_price, &Order::non_exec_reason,
                &Order::client_order_id, &Order::original_order_id, &Order::good_till_date,
                &Order::open_close, &Order::hedge_flag, &Order::upstream_open_close, &Order::c_book,
                &Order::c_strategy, &Order::is_fixed_price, &Order::remarks,
                &Order::order_reference, &Order::idb, &Order::min_volume, &Order::related_order_id,
                &Order::auto_close_price, &Order::auto_cancel_time, &Order::broker_contract_symbol,
                &Order::trade_date, &Order::original_user_id, &Order::prev_client_order_id,
                &Order::timestamp, &Order::insert_time);
    // These two are plain strings, so emptiness is their sign of absence and they cannot go
    // through take_absent.
    if (order.contract_id.empty()) order.contract_id = snapshot.contract_id;
    if (order.exchange_update_time.empty())
        order.exchange_update_time = snapshot.exchange_update_time;
}

Order hydrate_cqg_trade_order(CqgOrderFillCache& cache, Order order) {
    // Without a client order id there is no key, so the order passes through unmerged and
    // uncached.
    if (!order.client_order_id) return order;
    const CqgOrderSnapshotKeyView view{order.trader_account ? &*order.trader_account : nullptr,
                                       *order.client_order_id};
    if (const auto known = cache.order_snapshots.find(view); known != cache.order_snapshots.end()) {
        // Merge first, then store: the snapshot becomes the merged order. If the snapshot has
        // price 10 and the update brings just a status, both the result and the new snapshot hold
        // the price and the new status.
        fill_order_from_snapshot(order, known->second);
        known->second = order;
        return order;
    }
    cache.order_snapshots.emplace(CqgOrderSnapshotKey{order.trader_account, *order.client_order_id},
                                  order);
    return order;
}

// The pointer leads into the cache, so use it before the snapshots change; null means nothing is
// stored under this exact pair.
const Order* lookup_cqg_fill_order(const CqgOrderFillCache& cache, std::string_view client_order_id,
                                   const std::optional<std::string>& trader_account) {
    const CqgOrderSnapshotKeyView view{trader_account ? &*trader_account : nullptr,
                                       client_order_id};
    const auto known = cache.order_snapshots.find(view);
    return known == cache.order_snapshots.end() ? nullptr : &known->second;
}

void remember_cqg_fill(CqgOrderFillCache& cache, std::string_view key, std::uint32_t contract_id,
                       TradeFill fill) {
    if (key.empty()) return;
    if (const auto known = cache.fills.find(key); known != cache.fills.end()) {
        // Replaced in place without a second entry in fill_keys, so the fill keeps its age for the
        // eviction below, and the list holds a key once.
        known->second = CqgCachedFill{std::move(fill), contract_id};
    } else {
        cache.fills.emplace(std::string(key), CqgCachedFill{std::move(fill), contract_id});
        cache.fill_keys.emplace_back(key);
    }
    while (cache.fill_keys.size() > kCqgFillCacheBound) {
        // Drops the fill first stored longest ago. The map entry goes first, while the front of
        // the list still holds its key.
        cache.fills.erase(cache.fill_keys.front());
        cache.fill_keys.pop_front();
    }
}

// Swaps the fill alone, so its contract id and due mark stay; a key that is not cached, or no
// longer, is ignored rather than added.
void replace_cached_cqg_fill(CqgOrderFillCache& cache, std::string_view key, TradeFill fill) {
    if (const auto known = cache.fills.find(key); known != cache.fills.end())
        known->second.fill = std::move(fill);
}

void cache_cqg_order_statuses(CqgOrderStatusCache& cache,
                              const std::vector<webapi::OrderStatus>& statuses) {
    for (const webapi::OrderStatus& status : statuses) {
        // An empty chain id would put unrelated orders of an account under one key. For a repeated
        // chain the later status in the list replaces the earlier one.
        if (status.chain_order_id.empty()) continue;
        cache.insert_or_assign(cqg_chain_key(status), status);
    }
}

}  // namespace tessaro::adapters::cqg::state::orders
