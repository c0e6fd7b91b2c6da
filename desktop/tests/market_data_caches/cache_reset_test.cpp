// A change of the market-data routing: the prices, decimals, charts and depth books forgotten,
// the subscriptions kept, and the next reconcile of prices and of depth sending every wanted
// contract again, even those applied before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caches_support.hpp"
#include "state/broker_state/market_data_cache_reset.hpp"

namespace {

using namespace ozmira_halvo;
namespace np = ozmira_shared::nats::nats_payload;
namespace mds = state::marketdata_state;
using state::broker_state::BarInterval;
using test_support::CachesApp;

np::MarketDataPrice reset_tick(const std::string& contract, std::uint64_t received) {
    np::MarketDataPrice p;
    p.contract_id = contract;
    p.last_price = 10;
    p.last_price_available = true;
    p.latency.backend_received_ms = received;
    return p;
}

// Brings the record's applied state up to its wanted set.
void apply_all(mds::MarketDataSubState& record) {
    auto action = mds::market_data_begin_reconcile(record);
    ASSERT_TRUE(action);
    ASSERT_TRUE(mds::market_data_complete_reconcile_succeeded(record, action->action));
    ASSERT_FALSE(mds::market_data_has_pending(record));
}

TEST(MarketDataCacheReset, ForgetsTheCachesAndResendsEveryWantedContract) {
    CachesApp f;
    CachesApp::want(*f.price_subscriptions, {"A", "B"});
    CachesApp::want(*f.depth_subscriptions, {"A"});
    apply_all(*f.price_subscriptions);
    apply_all(*f.depth_subscriptions);
    f.prices->chart_history_snapshot("A");
    f.prices->price_cache_apply_tick(reset_tick("A", 5'000), 2);
    np::MarketDataDomPrice depth;
    depth.contract_id = "A";
    f.books->dom_book_apply(depth);

    state::broker_state::clear_market_data_caches(f.test.app);

    EXPECT_FALSE(f.prices->latest_price("A"));
    EXPECT_TRUE(f.prices->price_decimals_snapshot().empty());
    EXPECT_TRUE(f.prices->chart_bar_snapshot("A", BarInterval::OneSecond).empty());
    EXPECT_FALSE(f.books->dom_book_snapshot("A"));
    // The first tick after the change starts its contract afresh.
    const auto first = f.prices->price_cache_apply_tick(reset_tick("A", 4'000), 2);
    EXPECT_EQ(first.price.latency.chart_sequence, 1u);
    EXPECT_EQ(first.price.latency.chart_timestamp_ms, 4'000u);
    EXPECT_TRUE(first.decimals_changed);
    // A chart asked again holds only that tick.
    EXPECT_EQ(f.prices->chart_history_snapshot("A").size(), 1u);

    const std::vector<std::pair<mds::MarketDataSubState*, std::vector<std::string>>> records{
        {f.price_subscriptions.get(), {"A", "B"}}, {f.depth_subscriptions.get(), {"A"}}};
    for (const auto& [record, wanted] : records) {
        ASSERT_TRUE(mds::market_data_has_pending(*record));
        const auto again = mds::market_data_begin_reconcile(*record);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->symbols, wanted);
        EXPECT_EQ(again->action.to_subscribe, wanted);
    }
}

}  // namespace
