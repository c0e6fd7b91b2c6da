// The CQG order and fill cache: one stable client order id per chain, identities by account and
// id, sparse updates completed from the order's snapshot (and what a snapshot never lends), the
// fill cache's 20,000-key bound in first-insertion order, and the latest status per chain.
#include "adapters/cqg/state/orders/order_fill_cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/domain/orders/order_dm.hpp"

namespace tessaro::adapters::cqg::state::orders {
namespace {

// The order id is built before cl_order_id is moved away; the other way round it could end up as a
// bare "O-".
webapi::OrderStatus chain_status(std::string chain, std::string cl_order_id,
                                 std::int32_t account = 7) {
    webapi::OrderStatus s;
    s.order_id = "O-" + cl_order_id;
    s.chain_order_id = std::move(chain);
    s.account_id = account;
    s.order.emplace().cl_order_id = std::move(cl_order_id);
    return s;
}

TEST(CqgOrderFillCache, OneStableIdPerChain) {
    CqgOrderFillCache cache;
    // The first call stores the id under account and chain, and later calls return the stored one
    // whatever cl_order_id they bring.
    EXPECT_EQ(stable_cqg_client_order_id(cache, chain_status("C-1", "first")), "first");
    EXPECT_EQ(stable_cqg_client_order_id(cache, chain_status("C-1", "amended")), "first");
    // The same chain id under another account is another chain.
    EXPECT_EQ(stable_cqg_client_order_id(cache, chain_status("C-1", "other", 8)), "other");
    // A chain first seen without a cl_order_id keeps its chain id for life.
    EXPECT_EQ(stable_cqg_client_order_id(cache, chain_status("C-2", "")), "C-2");
    EXPECT_EQ(stable_cqg_client_order_id(cache, chain_status("C-2", "late")), "C-2");
    webapi::OrderStatus no_order = chain_status("C-3", "x");
    // A status without an order gives no id at all, whereas an order with an empty cl_order_id
    // falls back to the chain id.
    no_order.order.reset();
    EXPECT_FALSE(stable_cqg_client_order_id(cache, no_order));
    EXPECT_FALSE(stable_cqg_client_order_id(cache, chain_status("", "x")));
    // The three entries are C-1 under accounts 7 and 8, and C-2; the two refused statuses stored
    // nothing.
    EXPECT_EQ(cache.chain_client_ids.size(), 3U);
    EXPECT_EQ(cache.chain_client_ids.at("8:C-1"), "other");
}

// A chain first read after its order was modified or cancelled, as the snapshot after a logon
// gives it: CQG's order carries the last request's cl_order_id, and each modify or cancel
// transaction the id it replaced.
TEST(CqgOrderFillCache, AChainFirstReadLaterKeepsTheIdItWasPlacedUnder) {
    struct Step {
        std::string cl_order_id;
        std::optional<std::string> orig_cl_order_id;
    };
    // The id is found by walking back from the order's cl_order_id: the transaction that carries
    // it names the id it replaced, and so on until none is named. In the third case A:cancel:3
    // leads to A:amend:2 and then to A, with blanks trimmed on the way. Ids that name each other
    // must not loop forever, and an empty cl_order_id is not looked up, so the chain id is used.
    const struct {
        const char* name;
        std::string order_cl_order_id;
        std::vector<Step> transactions;
        std::string stable;
    } cases[] = {
        {"cancelled", "A:cancel:1", {{"A:cancel:1", "A"}}, "A"},
        {"amended", "A:amend:2", {{"A:amend:2", "A"}}, "A"},
        {"amended and cancelled, its whole history",
         " A:cancel:3 ",
         {{"A", std::nullopt}, {"A:amend:2", " A"}, {"A:cancel:3", "A:amend:2"}},
         "A"},
        {"filled, as placed", "A", {{"A", std::nullopt}}, "A"},
        {"no transactions", "A:amend:2", {}, "A:amend:2"},
        {"a blank replaced id", "A:amend:2", {{"A:amend:2", " "}}, "A:amend:2"},
        {"ids that name each other", "A", {{"A", "B"}, {"B", "A"}}, "A"},
        {"no cl_order_id", "", {{"", "A"}}, "C-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CqgOrderFillCache cache;
        webapi::OrderStatus status = chain_status("C-1", c.order_cl_order_id);
        for (const Step& step : c.transactions) {
            webapi::TransactionStatus& transaction = status.transaction_statuses.emplace_back();
            transaction.cl_order_id = step.cl_order_id;
            transaction.orig_cl_order_id = step.orig_cl_order_id;
        }
        EXPECT_EQ(stable_cqg_client_order_id(cache, status), c.stable);
        // Remembered: the chain's later statuses keep it.
        EXPECT_EQ(stable_cqg_client_order_id(cache, chain_status("C-1", "A:amend:9")), c.stable);
    }
}

TEST(CqgOrderFillCache, AnAmendedChainShowsItsFirstIdThroughTheMapping) {
    CqgOrderFillCache cache;
    const domain::metadata::CqgContractsById contracts;
    const domain::accounts::CqgAccountDirectory accounts = {{7, "ACC-7"}};
    std::vector<std::string> client_ids;
    std::vector<std::optional<std::string>> previous_ids;
    for (const char* cl_order_id : {"first", "amended"}) {
        const webapi::OrderStatus status = chain_status("C-1", cl_order_id);
        // The stable id has to be settled first, because the mapping takes it as an argument.
        const std::optional<std::string> stable = stable_cqg_client_order_id(cache, status);
        ASSERT_TRUE(stable);
        auto mapped = domain::orders::map_cqg_order_status(status, contracts, accounts, *stable);
        ASSERT_TRUE(mapped);
        // Keeps what CQG itself knows the order by next to the stable id. Both calls use the same
        // account and stable id, so the second replaces the identity of the first.
        remember_cqg_order_identity(
            cache,
            {mapped->stable_client_order_id, mapped->cqg_client_order_id, mapped->cqg_order_id,
             mapped->price_scale, mapped->account_id, mapped->tick_size});
        const Order order = hydrate_cqg_trade_order(cache, std::move(mapped->order));
        client_ids.push_back(order.client_order_id.value_or(""));
        previous_ids.push_back(order.prev_client_order_id);
    }
    EXPECT_EQ(client_ids, (std::vector<std::string>{"first", "first"}));
    EXPECT_EQ(previous_ids[0], std::nullopt);
    // The order shows the stable id as its own and puts CQG's cl_order_id in the previous-id field
    // only when the two differ.
    EXPECT_EQ(previous_ids[1], "amended");
    ASSERT_EQ(cache.order_identities.size(), 1U);
    const CqgOrderIdentity& identity = cache.order_identities.at({7, "first"});
    EXPECT_EQ(identity.cqg_client_order_id, "amended");  // the latest status's, for a cancel
    EXPECT_EQ(identity.cqg_order_id, "O-amended");
}

Order sparse_order(std::optional<std::string> account, std::string client_order_id) {
    Order o;
    o.trader_account = std::move(account);
    o.client_order_id = std::move(client_order_id);
    return o;
}

TEST(CqgOrderFillCache, SparseUpdatesAreCompletedFromTheSnapshot) {
    CqgOrderFillCache cache;
    // Nothing is stored for this key yet, so the first call has nothing to add and simply leaves
    // this order as the snapshot for the next ones.
    Order first = sparse_order("ACC-7", "first");
    first.contract_id = "CME\\ES\\202503";
    first.amount_filled = 2;
    first.average_price = 4500.25;
    first.lots = 5;
    first.status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus::part_filled;
    first.exchange_update_time = "2025-03-14T09:30:00Z";
    first.submit_time = "2025-03-14T09:29:00Z";
    first.last_updated_time = "2025-03-14T09:30:00Z";
    first.process_status = 4;
    first.connection_id = "conn";
    first.latency.vkm_received_ms = 17;
    first.remarks = "keep";
    (void)hydrate_cqg_trade_order(cache, first);

    // Only the two key fields and the status are set, so any other value in the completed order
    // was lent by the snapshot.
    Order update = sparse_order("ACC-7", "first");
    update.status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus::working;
    const Order completed = hydrate_cqg_trade_order(cache, update);
    EXPECT_EQ(completed.contract_id, "CME\\ES\\202503");
    EXPECT_EQ(completed.exchange_update_time, "2025-03-14T09:30:00Z");
    EXPECT_EQ(completed.amount_filled, 2);
    EXPECT_EQ(completed.average_price, 4500.25);
    EXPECT_EQ(completed.lots, 5);
    EXPECT_EQ(completed.remarks, "keep");
    EXPECT_EQ(completed.status, update.status);  // a present value wins
    // Never lent by a snapshot.
    EXPECT_FALSE(completed.submit_time || completed.last_updated_time || completed.process_status ||
                 completed.connection_id);
    EXPECT_EQ(completed.latency, ozmira_shared::nats::nats_payload::PipelineTimestamps{});

    // This update has no status. It must get working from the second order, not part_filled from
    // the first, which shows that the completed order is stored after each call.
    Order filled = sparse_order("ACC-7", "first");
    filled.amount_filled = 5;
    filled.average_price = 4500.5;
    filled.lots = 5;
    const Order replaced = hydrate_cqg_trade_order(cache, filled);
    EXPECT_EQ(replaced.amount_filled, 5);
    EXPECT_EQ(replaced.average_price, 4500.5);
    EXPECT_EQ(replaced.status, update.status);  // the snapshot held the completed update
    const Order* stored = lookup_cqg_fill_order(cache, "first", std::string("ACC-7"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, replaced);
}

TEST(CqgOrderFillCache, SnapshotsAreKeyedByAccountAndClientOrderId) {
    CqgOrderFillCache cache;
    // Without a client order id there is no key, so the order comes back unchanged and is not
    // stored.
    Order no_id;
    no_id.lots = 3;
    EXPECT_EQ(hydrate_cqg_trade_order(cache, no_id), no_id);
    EXPECT_TRUE(cache.order_snapshots.empty());

    Order a = sparse_order("ACC-A", "same");
    a.lots = 1;
    Order b = sparse_order("ACC-B", "same");
    b.lots = 2;
    // A missing account is a key of its own beside the two named ones. It is not the same as an
    // empty account text, which finds nothing below.
    Order none = sparse_order(std::nullopt, "same");
    none.lots = 3;
    (void)hydrate_cqg_trade_order(cache, a);
    (void)hydrate_cqg_trade_order(cache, b);
    (void)hydrate_cqg_trade_order(cache, none);
    EXPECT_EQ(cache.order_snapshots.size(), 3U);
    // Each lots value marks its order, so a mix-up between accounts with the same client order id
    // would show as a wrong number.
    EXPECT_EQ(hydrate_cqg_trade_order(cache, sparse_order("ACC-B", "same")).lots, 2);
    EXPECT_EQ(lookup_cqg_fill_order(cache, "same", std::nullopt)->lots, 3);
    EXPECT_EQ(lookup_cqg_fill_order(cache, "same", std::string("ACC-A"))->lots, 1);
    EXPECT_EQ(lookup_cqg_fill_order(cache, "same", std::string("")), nullptr);
    EXPECT_EQ(lookup_cqg_fill_order(cache, "other", std::string("ACC-A")), nullptr);
}

// The quantity serves as a marker that tells which fill is stored under a key.
TradeFill fill_numbered(std::uint64_t qty) {
    TradeFill f;
    f.contract_id = "CQG\\1";
    f.qty = qty;
    return f;
}

TEST(CqgOrderFillCache, FillsAreBoundedInFirstInsertionOrder) {
    CqgOrderFillCache cache;
    // An empty key is refused, otherwise unrelated fills without a key would overwrite each other.
    remember_cqg_fill(cache, "", 1, fill_numbered(1));
    EXPECT_TRUE(cache.fills.empty());
    // Fills the cache exactly to its bound, so nothing has been pushed out yet and the next new
    // key must be the first to do so.
    for (std::size_t i = 0; i < kCqgFillCacheBound; ++i)
        remember_cqg_fill(cache, "7:fill:" + std::to_string(i), 1, fill_numbered(i));
    // Re-storing the first key replaces it without moving it to the back.
    remember_cqg_fill(cache, "7:fill:0", 2, fill_numbered(99));
    EXPECT_EQ(cache.fills.at("7:fill:0").contract_id, 2U);
    EXPECT_EQ(cache.fills.size(), kCqgFillCacheBound);
    // The new key pushes out 7:fill:0, the first one inserted, although it was stored again just
    // before. Dropping the least recently stored one would have removed 7:fill:1 instead.
    remember_cqg_fill(cache, "7:fill:new", 1, fill_numbered(5));
    EXPECT_EQ(cache.fills.size(), kCqgFillCacheBound);
    // The key list and the map must stay the same size. Had the second store of 7:fill:0 added its
    // key again, the list would be longer than the map.
    EXPECT_EQ(cache.fill_keys.size(), kCqgFillCacheBound);
    EXPECT_FALSE(cache.fills.contains("7:fill:0"));
    EXPECT_TRUE(cache.fills.contains("7:fill:1"));
    EXPECT_EQ(cache.fill_keys.front(), "7:fill:1");
    EXPECT_EQ(cache.fill_keys.back(), "7:fill:new");

    // Swaps only the fill: the numeric contract id and the place in the key order stay. An unknown
    // key is ignored and not inserted, so this call cannot grow the cache.
    replace_cached_cqg_fill(cache, "7:fill:1", fill_numbered(42));
    EXPECT_EQ(cache.fills.at("7:fill:1").fill.qty, 42U);
    EXPECT_EQ(cache.fills.at("7:fill:1").contract_id, 1U);
    replace_cached_cqg_fill(cache, "7:fill:unknown", fill_numbered(1));
    EXPECT_FALSE(cache.fills.contains("7:fill:unknown"));
    EXPECT_EQ(cache.fills.size(), kCqgFillCacheBound);
    EXPECT_EQ(cache.fill_keys.front(), "7:fill:1");
}

TEST(CqgOrderFillCache, TheLatestStatusPerChain) {
    CqgOrderStatusCache statuses;
    webapi::OrderStatus later = chain_status("C-1", "b");
    later.status = 8;
    // The position in the list decides which status is the latest: the third entry replaces the
    // first, which has the same account and chain. The entry without a chain id is skipped, and
    // account 8 gets its own key, so two remain.
    cache_cqg_order_statuses(statuses, {chain_status("C-1", "a"), chain_status("", "x"), later,
                                        chain_status("C-1", "c", 8)});
    ASSERT_EQ(statuses.size(), 2U);
    EXPECT_EQ(statuses.at("7:C-1").status, 8U);
    EXPECT_EQ(statuses.at("7:C-1").order->cl_order_id, "b");
    EXPECT_EQ(statuses.at("8:C-1").order->cl_order_id, "c");
}

}  // namespace
}  // namespace tessaro::adapters::cqg::state::orders
