// A worker's price on its way to the page: prepared (receive stamp, date-only trading day, the
// catalogue symbol or the tick size), applied to the price cache, then emitted: the decimals
// before the price, both before the Greeks hand-off, a failed push costing nothing after it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "caches_support.hpp"
#include "services/marketdata_services/market_data_price_emit.hpp"
#include "state/broker_state/market_data_price_tick.hpp"

namespace {

using namespace ozmira_halvo;
namespace np = ozmira_shared::nats::nats_payload;
using services::marketdata_services::emit_price_updates;
using state::broker_state::chart_history_points;
using state::broker_state::prepare_price_tick;
using test_support::CachesApp;

// SHFE\ag contracts tick in 0.5 (the 2606 contract its own 0.25), SHFE\cu in nothing known.
void index_ticked_contracts(CachesApp& f) {
    // A tick size of 0 means none is known here, so 2609 falls back to its product's size.
    const auto contract = [](std::string date, double tick) {
        np::Contract c;
        c.contract_date = std::move(date);
        c.tick_size = tick;
        return c;
    };
    // The keys join exchange and product with a backslash, the same text a contract id has before
    // its date: SHFE\ag for SHFE\ag\2606.
    f.contracts->contract_metadata_replace(state::broker_state::ContractsByProduct{
        {{"SHFE\\ag", {contract("2606", 0.25), contract("2609", 0)}},
         {"SHFE\\cu", {contract("2606", 0)}}}});
    const auto product = [](std::string name, double tick) {
        np::Product p;
        p.exchange_name = "SHFE";
        p.product_name = std::move(name);
        p.tick_size = tick;
        return p;
    };
    // ag gives 2609 its 0.5. cu is 0 here and in its contract, which makes it the case where
    // prices stay unrounded.
    f.products->broker_metadata_merge_products({product("ag", 0.5), product("cu", 0)});
}

// The bid lies 0.1 below the last price, so the two can round to different ticks. The offer is
// left unset and must stay absent in what follows.
np::MarketDataPriceEnvelope price_envelope(std::string contract, double last,
                                           std::optional<std::uint8_t> decimals = std::nullopt) {
    np::MarketDataPriceEnvelope e;
    e.price.contract_id = std::move(contract);
    e.price.last_price = last;
    e.price.last_price_available = true;
    e.price.bid_price = last - 0.1;
    e.price_decimals = decimals;
    return e;
}

TEST(PricePreparation, RoutesRoundsStampsAndKeepsDatesDateOnly) {
    CachesApp f;
    index_ticked_contracts(f);
    struct Case {
        const char* what;
        std::string contract;
        std::optional<std::string> target;
        std::optional<std::string> trading_day;
        std::string stored_as;
        double last;
        std::optional<double> bid;
        std::optional<std::string> kept_day;
    };
    // Every case starts from last 100.3 and bid 100.2, rounded to the nearest tick. With 0.25,
    // 100.3 is 401.2 ticks and 100.2 is 400.8, so both become 100.25. With 0.5 they are 200.6 and
    // 200.4 ticks, giving 100.5 and 100.0. The routed case keeps 100.3 although its contract has a
    // tick size.
    const std::vector<Case> cases{
        {"the contract's own tick", "SHFE\\ag\\2606", std::nullopt, "20260317", "SHFE\\ag\\2606",
         100.25, 100.25, "2026-03-17"},
        {"the product's tick", "SHFE\\ag\\2609", std::nullopt, "2026-03-17", "SHFE\\ag\\2609",
         100.5, 100.0, "2026-03-17"},
        {"no tick size anywhere", "SHFE\\cu\\2606", std::nullopt, "not a day", "SHFE\\cu\\2606",
         100.3, 100.2, std::nullopt},
        {"routed to a catalogue symbol: unrounded", "SHFE\\ag\\2606", "halvo-ag-front",
         std::nullopt, "halvo-ag-front", 100.3, 100.2, std::nullopt},
    };
    std::uint64_t received = 1'700'000'000'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = price_envelope(c.contract, 100.3);
        e.price.trading_day = c.trading_day;
        // The view points into the case's own string, which outlives the call. The receive stamp
        // goes up before each call, so each case can be told apart by its stamp.
        const auto applied = prepare_price_tick(
            f.test.app, e, c.target ? std::optional<std::string_view>(*c.target) : std::nullopt,
            ++received);
        EXPECT_EQ(applied.price.contract_id, c.stored_as);
        EXPECT_DOUBLE_EQ(applied.price.last_price, c.last);
        EXPECT_EQ(applied.price.bid_price, c.bid);
        EXPECT_EQ(applied.price.trading_day, c.kept_day);
        EXPECT_EQ(applied.price.latency.backend_received_ms, received);
        // Each case is stored under a different id, so it is that id's first tick and its chart
        // time is simply the receive stamp.
        EXPECT_EQ(applied.price.latency.chart_timestamp_ms, received);
        // A routed tick is found under the catalogue symbol it was routed to, not under the
        // contract it came from.
        EXPECT_EQ(f.prices->latest_price(c.stored_as), applied.price);
    }
}

TEST(PricePreparation, ChartHistoryPointsAnswerEvenForAnUnknownContract) {
    CachesApp f;
    auto unknown = chart_history_points(f.test.app, "nobody\\has\\this");
    // An unknown contract gives an engaged optional holding an empty list, so the two checks are
    // separate.
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->empty());
    (void)prepare_price_tick(f.test.app, price_envelope("SHFE\\ag\\2606", 7.5), std::nullopt,
                             42'000);
    const auto points = chart_history_points(f.test.app, "SHFE\\ag\\2606");
    ASSERT_TRUE(points);
    // The contract was not charted when its tick came, so this one point is seeded from the latest
    // price: stamp 42,000, sequence 1, last 7.5, bid 7.4 and no offer. No tick sizes were indexed
    // in this test, so nothing is rounded.
    const std::vector<dtos::marketdata_dtos::MarketDataChartHistoryPointDto> expected{
        {42'000, 1, 7.5, 7.4, std::nullopt}};
    EXPECT_EQ(*points, expected);
}

// What the page receives for each tick, in order, and whether the tick went on to the Greeks.
TEST(PriceEmission, DecimalsBeforeThePriceAndBothBeforeTheGreeksHandOff) {
    CachesApp f;
    // Only this contract is wanted for Greeks, which is why the last step, on SHFE\ag\2606,
    // expects no hand-off.
    CachesApp::want(f.greeks->subscriptions(), {"SHFE\\ag\\2606C5000"});
    struct Step {
        const char* what;
        std::string contract;
        std::optional<std::uint8_t> decimals;
        std::vector<std::string> pushed;  // topics, in order
        bool to_greeks;
    };
    // The first four steps share a contract, so their order matters: the stored decimals go 2, 2,
    // 2, 3, and the metadata topic is expected only when they change.
    const std::vector<Step> steps{
        {"first tick with decimals",
         "SHFE\\ag\\2606C5000",
         2,
         {"trade:md:price-metadata", "trade:md:price"},
         true},
        {"the same decimals", "SHFE\\ag\\2606C5000", 2, {"trade:md:price"}, true},
        {"fewer decimals", "SHFE\\ag\\2606C5000", 1, {"trade:md:price"}, true},
        {"more decimals",
         "SHFE\\ag\\2606C5000",
         3,
         {"trade:md:price-metadata", "trade:md:price"},
         true},
        {"no decimals known", "SHFE\\ag\\2606", std::nullopt, {"trade:md:price"}, false},
    };
    std::uint64_t received = 5'000;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The recorder and the queue's counter add up over all steps, so each step measures from
        // where the one before ended.
        const auto before = f.recorder->snapshot().size();
        const auto queued_before = f.greeks_queue->greeks_work_queue_stats().ticks_received;
        const auto returned = emit_price_updates(
            f.test.app,
            prepare_price_tick(f.test.app, price_envelope(step.contract, 3.5, step.decimals),
                               std::nullopt, received += 10));
        const auto all = f.recorder->snapshot();
        std::vector<std::string> topics;
        for (std::size_t i = before; i < all.size(); ++i) topics.push_back(all[i].first);
        EXPECT_EQ(topics, step.pushed);
        // Stops the test before all.back() is used on an empty list.
        ASSERT_FALSE(all.empty());
        // The price carries the cache's chart stamps and the bus's emission stamp.
        EXPECT_NE(all.back().second.find("\"chart_sequence\":"), std::string::npos);
        EXPECT_NE(all.back().second.find("\"backend_emitted_ms\":"), std::string::npos);
        // Two topics mean that the metadata came first, so all[before] is the decimals push and
        // the price is the last entry.
        if (topics.size() == 2) {
            EXPECT_NE(
                all[before].second.find("\"price_decimals\":" + std::to_string(*step.decimals)),
                std::string::npos)
                << all[before].second;
        }
        EXPECT_EQ(returned.contract_id, step.contract);
        // ticks_received counts a tick even when it replaces a waiting one, so the count rises by
        // one at each wanted step although only one contract is waiting.
        EXPECT_EQ(f.greeks_queue->greeks_work_queue_stats().ticks_received,
                  queued_before + (step.to_greeks ? 1 : 0));
    }
    // The queued tick is the latest one, stamped.
    const auto job = f.greeks_queue->greeks_queue_take();
    ASSERT_TRUE(job);
    // Four ticks of the wanted contract collapsed into one job, which carries the fourth one's
    // sequence. The fifth step was for another contract and does not raise it.
    EXPECT_EQ(job->tick.price.latency.chart_sequence, 4u);
}

TEST(PriceEmission, AFailedPushStillHandsTheTickOnAndReturnsIt) {
    CachesApp f;
    CachesApp::want(f.greeks->subscriptions(), {"X"});
    // Both topics are refused before the first emission. Since that tick brings decimals for the
    // first time, a metadata push and a price push are both due.
    f.recorder->refused = {"trade:md:price", "trade:md:price-metadata"};
    const auto returned = emit_price_updates(
        f.test.app, prepare_price_tick(f.test.app, price_envelope("X", 1.0, 2), std::nullopt, 77));
    EXPECT_EQ(returned.contract_id, "X");
    // The cache applied and stamped the tick before any push was tried, so a refusal does not undo
    // the stamp.
    EXPECT_EQ(returned.latency.chart_sequence, 1u);
    EXPECT_EQ(f.greeks_queue->greeks_work_queue_stats().ticks_received, 1u);
    // A refused push leaves no entry for its topic in the recorder.
    EXPECT_TRUE(f.pushed("trade:md:price").empty());
    // The bus reported both refusals on the error topic.
    EXPECT_EQ(f.pushed("sys:error").size(), 2u);
}

}  // namespace
