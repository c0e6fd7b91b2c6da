// The order and fill cache of one CQG session. CQG sends an order as a chain whose amendments each
// get a new client order id, and a status update may lack some of the order's figures; the cache
// gives every chain one stable client order id for the session's life, keeps each order's CQG
// identity for cancels and modifies, completes sparse updates from the order's last canonical
// snapshot, and keeps the published fills (at most 20,000, oldest out) for re-mapping when their
// contract is resolved late. Hash maps with one owner, the session's runtime task: no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace tessaro::adapters::cqg::state::orders {

using ozmira_shared::nats::nats_payload::Order;
using ozmira_shared::nats::nats_payload::TradeFill;

// How many fills (and how many seen fill keys) a session keeps.
inline constexpr std::size_t kCqgFillCacheBound = 20'000;

// What a cancel or modify of an order needs of CQG's side.
struct CqgOrderIdentity {
    std::string stable_client_order_id;
    std::string cqg_client_order_id;  // the cl_order_id of the latest status
    std::string cqg_order_id;
    double price_scale = 0.0;
    std::int32_t account_id = 0;
    double tick_size = 0.0;  // the tick its prices keep to; 0: none known beyond the scale

    friend bool operator==(const CqgOrderIdentity&, const CqgOrderIdentity&) = default;
};

struct CqgOrderIdentityKey {
    std::int32_t account_id = 0;
    std::string stable_client_order_id;

    friend bool operator==(const CqgOrderIdentityKey&, const CqgOrderIdentityKey&) = default;
};

// An order snapshot's key: an absent trader account matches only an absent one.
struct CqgOrderSnapshotKey {
    std::optional<std::string> trader_account;
    std::string client_order_id;

    friend bool operator==(const CqgOrderSnapshotKey&, const CqgOrderSnapshotKey&) = default;
};

// The same key over borrowed texts, for lookups without copies.
struct CqgOrderSnapshotKeyView {
    const std::string* trader_account = nullptr;  // null: absent
    std::string_view client_order_id;
};

struct CqgOrderKeyHash {
    using is_transparent = void;
    std::size_t operator()(const CqgOrderIdentityKey& key) const noexcept;
    std::size_t operator()(const CqgOrderSnapshotKey& key) const noexcept;
    std::size_t operator()(const CqgOrderSnapshotKeyView& key) const noexcept;
};

struct CqgOrderKeyEqual {
    using is_transparent = void;
    bool operator()(const CqgOrderIdentityKey& a, const CqgOrderIdentityKey& b) const noexcept {
        return a == b;
    }
    bool operator()(const CqgOrderSnapshotKey& a, const CqgOrderSnapshotKey& b) const noexcept {
        return a == b;
    }
    bool operator()(const CqgOrderSnapshotKeyView& a, const CqgOrderSnapshotKey& b) const noexcept;
    bool operator()(const CqgOrderSnapshotKey& a, const CqgOrderSnapshotKeyView& b) const noexcept {
        return (*this)(b, a);
    }
};

// A published fill and the CQG contract id it was mapped under.
struct CqgCachedFill {
    TradeFill fill;
    std::uint32_t contract_id = 0;
    // Its publication failed: the trade fills service publishes it again before new fills.
    bool publish_due = false;
};

using CqgTextMap = std::unordered_map<std::string, std::string, domain::metadata::CqgSymbolKeyHash,
                                      std::equal_to<>>;

struct CqgOrderFillCache {
    // "<account id>:<chain order id>" to the chain's stable client order id.
    CqgTextMap chain_client_ids;
    std::unordered_map<CqgOrderIdentityKey, CqgOrderIdentity, CqgOrderKeyHash, CqgOrderKeyEqual>
        order_identities;
    std::unordered_map<CqgOrderSnapshotKey, Order, CqgOrderKeyHash, CqgOrderKeyEqual>
        order_snapshots;
    std::unordered_map<std::string, CqgCachedFill, domain::metadata::CqgSymbolKeyHash,
                       std::equal_to<>>
        fills;
    std::deque<std::string> fill_keys;  // the keys of `fills` in first-insertion order
    // The fill keys already published, first-in first-out, bounded as `fills`; the trade fills
    // service owns the rule.
    std::unordered_set<std::string, domain::metadata::CqgSymbolKeyHash, std::equal_to<>>
        seen_fill_keys;
    std::deque<std::string> seen_fill_key_order;
    // The keys of the fills whose publication is due again, oldest first (a key whose fill has
    // left the cache or is no longer due is passed over).
    std::deque<std::string> due_fill_keys;
};

// The latest full status of each chain, by the same chain key.
using CqgOrderStatusCache = std::unordered_map<std::string, webapi::OrderStatus,
                                               domain::metadata::CqgSymbolKeyHash, std::equal_to<>>;

// "<account id>:<chain order id>".
std::string cqg_chain_key(const webapi::OrderStatus& status);

// The chain's stable id: the remembered one, else the client order id the chain was placed under
// (the chain id when that is empty), remembered. CQG's order carries the id of the chain's last
// request, a modify's or a cancel's, and each modify or cancel transaction names the id it
// replaced (orig_cl_order_id): the order's id is followed back through the status's transactions,
// so a chain first read in the snapshot after a logon keeps the id the desktop program knows it
// by. None without a CQG order or a chain id.
std::optional<std::string> stable_cqg_client_order_id(CqgOrderFillCache& cache,
                                                      const webapi::OrderStatus& status);

void remember_cqg_order_identity(CqgOrderFillCache& cache, CqgOrderIdentity identity);

// The order completed from its snapshot (trader account, client order id), which it then replaces;
// an order without a client order id is returned as it is and nothing is stored.
Order hydrate_cqg_trade_order(CqgOrderFillCache& cache, Order order);

// Every member the order lacks that a snapshot may supply is taken from it; empty contract id and
// exchange update time texts too. Errors, connection, legs, process status, the update, submit
// and scheduled times and the latency are never taken.
void fill_order_from_snapshot(Order& order, const Order& snapshot);

// The stored snapshot, valid until the cache is next written.
const Order* lookup_cqg_fill_order(const CqgOrderFillCache& cache, std::string_view client_order_id,
                                   const std::optional<std::string>& trader_account);

// Stores the fill under `key` (an empty key stores nothing); a new key goes to the back of the
// order, and past the bound the oldest keys leave with their fills.
void remember_cqg_fill(CqgOrderFillCache& cache, std::string_view key, std::uint32_t contract_id,
                       TradeFill fill);

// Replaces the fill of a cached key, its contract id and place kept; an unknown key changes
// nothing.
void replace_cached_cqg_fill(CqgOrderFillCache& cache, std::string_view key, TradeFill fill);

// The statuses stored by chain (those without a chain id skipped), each replacing its chain's last.
void cache_cqg_order_statuses(CqgOrderStatusCache& cache,
                              const std::vector<webapi::OrderStatus>& statuses);

}  // namespace tessaro::adapters::cqg::state::orders
