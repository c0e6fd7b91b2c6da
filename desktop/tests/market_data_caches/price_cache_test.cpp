// The price cache: chart stamps, price decimals, chart histories of at most one point per second,
// live bars only for the contracts a chart asked for, and the 64 charted contracts of which the
// least recently used gives way.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state/broker_state/market_data_price_cache.hpp"

namespace {

using ozmira_halvo::state::broker_state::BarInterval;
using ozmira_halvo::state::broker_state::ChartHistoryPoint;
using ozmira_halvo::state::broker_state::kChartHistoryCapacity;
using ozmira_halvo::state::broker_state::kMaxChartContracts;
using ozmira_halvo::state::broker_state::MarketDataPrice;
using ozmira_halvo::state::broker_state::MarketDataPriceCache;

// Describes a tick by its named members, so a test gives only what matters to it. A member left
// out stays absent, and an absent receive stamp is a different case from a stamp of 0: the first
// leaves the chart stamps as the tick carried them, the second gives chart time 0.
struct PriceCacheTick {
    std::string contract = "SHFE\\ag\\2606";
    std::optional<std::uint64_t> received_ms = std::nullopt;
    std::optional<double> last = std::nullopt;
    std::optional<double> bid = std::nullopt;
    std::optional<double> offer = std::nullopt;
};

// Availability follows from whether `last` was given. Without it last_price is 0 and
// last_price_available is false, so that 0 must not be read as a price. A NaN given as `last`
// still counts as given and arrives marked available.
MarketDataPrice price_of(const PriceCacheTick& t) {
    MarketDataPrice price;
    price.contract_id = t.contract;
    price.latency.backend_received_ms = t.received_ms;
    price.last_price_available = t.last.has_value();
    price.last_price = t.last.value_or(0);
    price.bid_price = t.bid;
    price.offer_price = t.offer;
    return price;
}

// The steps share one cache and one contract, so each expectation builds on the entry left by the
// step before; reordering the steps changes the answers.
TEST(PriceCache, ChartStampsFollowArrivalAndNeverGoBack) {
    struct Step {
        const char* what;
        std::optional<std::uint64_t> received_ms;
        std::optional<std::uint64_t> carried_time;  // stamps the tick brought with it
        std::optional<std::uint64_t> carried_sequence;
        std::optional<std::uint64_t> time;
        std::optional<std::uint64_t> sequence;
    };
    // With a receive stamp, chart time is the greater of that stamp and the previous chart time,
    // and the sequence goes up by one: 4,000 after 5,000 gives 5,000 and 2, then 7,000 gives 7,000
    // and 3, the carried 1 and 1 being ignored. Without a receive stamp the carried pair is taken
    // as it is, even 11 after 7,000.
    const std::vector<Step> steps{
        {"first tick", 5'000, std::nullopt, std::nullopt, 5'000, 1},
        {"received earlier than the chart time", 4'000, std::nullopt, std::nullopt, 5'000, 2},
        {"later again", 7'000, 1, 1, 7'000, 3},
        {"no receive stamp keeps what it carried", std::nullopt, 11, 12, 11, 12},
        {"no receive stamp and none carried", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        // The previous entry carried no stamps: counting starts again.
        {"after a tick without stamps", 6'000, std::nullopt, std::nullopt, 6'000, 1},
    };
    MarketDataPriceCache cache;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto tick = price_of({.received_ms = step.received_ms, .last = 10.0});
        tick.latency.chart_timestamp_ms = step.carried_time;
        tick.latency.chart_sequence = step.carried_sequence;
        const auto applied = cache.price_cache_apply_tick(tick, std::nullopt);
        EXPECT_EQ(applied.price.latency.chart_timestamp_ms, step.time);
        EXPECT_EQ(applied.price.latency.chart_sequence, step.sequence);
        // The stored entry must equal the returned one, stamps included, because the next tick's
        // stamps are worked out from it.
        EXPECT_EQ(cache.latest_price(tick.contract_id), applied.price);
    }
}

TEST(PriceCache, TheSequenceSaturates) {
    MarketDataPriceCache cache;
    // With no receive stamp the cache keeps the carried stamps, which lets the test plant the
    // largest sequence directly.
    auto tick = price_of({.last = 1.0});
    tick.latency.chart_timestamp_ms = 1;
    tick.latency.chart_sequence = UINT64_MAX;
    cache.price_cache_apply_tick(tick, std::nullopt);
    // This tick has a receive stamp, so the cache counts on from the planted entry. Adding one to
    // UINT64_MAX would wrap to 0 and make the newest tick look like the oldest.
    const auto applied =
        cache.price_cache_apply_tick(price_of({.received_ms = 2, .last = 1.0}), std::nullopt);
    EXPECT_EQ(applied.price.latency.chart_sequence, UINT64_MAX);
}

TEST(PriceCache, DecimalsOnlyGrowAndReportTheirChanges) {
    struct Step {
        std::optional<std::uint8_t> tick;
        std::optional<std::uint8_t> stored;
        bool changed;
    };
    // The stored count is the largest seen so far: 2, still 2 after a 1, then 4. `changed` is true
    // only where the stored value moves, so fewer, equal or absent decimals report nothing.
    const std::vector<Step> steps{
        {std::nullopt, std::nullopt, false},
        {2, 2, true},
        {1, 2, false},
        {4, 4, true},
        {std::nullopt, 4, false},
        {4, 4, false},
    };
    MarketDataPriceCache cache;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const auto applied = cache.price_cache_apply_tick(
            price_of({.received_ms = 1'000 + i, .last = 1.5}), steps[i].tick);
        EXPECT_EQ(applied.price_decimals, steps[i].stored);
        EXPECT_EQ(applied.decimals_changed, steps[i].changed);
    }
    // A contract whose only tick had no decimals is left out of the snapshot, not listed with 0.
    cache.price_cache_apply_tick(price_of({.contract = "no decimals", .received_ms = 1}),
                                 std::nullopt);
    const std::map<std::string, std::uint8_t> known{{"SHFE\\ag\\2606", 4}};
    EXPECT_EQ(cache.price_decimals_snapshot(), known);
}

TEST(PriceCache, TradingDayIsKeptDateOnly) {
    MarketDataPriceCache cache;
    // The compact form gains dashes and the dashed form passes through; a day in another layout is
    // dropped, not kept as text.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {"20260317", "2026-03-17"},
        {"2026-03-17", "2026-03-17"},
        {"17/03/2026", std::nullopt},
        {std::nullopt, std::nullopt}};
    for (const auto& [given, kept] : cases) {
        auto tick = price_of({.received_ms = 1, .last = 2.0});
        tick.trading_day = given;
        EXPECT_EQ(cache.price_cache_apply_tick(tick, std::nullopt).price.trading_day, kept);
        EXPECT_EQ(cache.latest_price(tick.contract_id)->trading_day, kept);
    }
}

// A charted contract's history: one point per second of chart time holding the latest prices, a
// price member that a tick lacks kept from the point's earlier ticks.
TEST(PriceCache, HistoryKeepsOnePointPerSecondWithTheLatestPrices) {
    MarketDataPriceCache cache;
    const std::string id = "SHFE\\ag\\2606";
    // Asking for the history also marks the contract as charted, so this call has to come before
    // the ticks. Without it they would feed no bars, and a later request could start only from the
    // latest price.
    EXPECT_TRUE(cache.chart_history_snapshot(id).empty());
    // The stamps run from 10,000 to 10,810, so all ten ticks fall within one second and share one
    // point.
    for (int i = 0; i < 10; ++i)
        cache.price_cache_apply_tick(
            price_of(
                {.received_ms = 10'000 + i * 90, .last = 100.0 + i, .bid = 99.0, .offer = 101.0}),
            std::nullopt);
    // Only a bid: the point's last and offer stay.
    cache.price_cache_apply_tick(price_of({.received_ms = 10'950, .bid = 98.5}), std::nullopt);
    // Last "not available" with a finite bid, in the next second: a point with only the bid.
    cache.price_cache_apply_tick(price_of({.received_ms = 11'200, .bid = 97.0}), std::nullopt);
    // Nothing finite at all: no point.
    cache.price_cache_apply_tick(price_of({.received_ms = 12'000,
                                           .last = std::numeric_limits<double>::quiet_NaN(),
                                           .bid = std::numeric_limits<double>::infinity()}),
                                 std::nullopt);

    // The first point merges eleven ticks: last 109 and offer 101 come from the tenth, bid 98.5,
    // stamp 10,950 and sequence 11 from the eleventh. Prices are carried over only within a
    // second, so the second point has no last and no offer.
    const std::vector<ChartHistoryPoint> expected{
        {109.0, 98.5, 101.0, 10'950, 11},
        {std::nullopt, 97.0, std::nullopt, 11'200, 12},
    };
    EXPECT_EQ(cache.chart_history_snapshot(id), expected);
    // Again: the latest price is already recorded, so nothing is added.
    EXPECT_EQ(cache.chart_history_snapshot(id), expected);
    // The bars took only the ticks with a last price: one 1-second bar, 100 to 109.
    const auto bars = cache.chart_bar_snapshot(id, BarInterval::OneSecond);
    // A size of 1 also shows that the tick at 12,000 made no bar, although price_of marked its NaN
    // last price as available.
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].open, 100.0);
    EXPECT_EQ(bars[0].close, 109.0);
    EXPECT_EQ(bars[0].high, 109.0);
}

TEST(PriceCache, AFirstChartIsSeededFromTheLatestPrice) {
    MarketDataPriceCache cache;
    auto tick = price_of({.received_ms = 3'000, .last = 5.0});
    tick.last_vol = 7;
    cache.price_cache_apply_tick(tick, std::nullopt);
    const std::vector<ChartHistoryPoint> seeded{{5.0, std::nullopt, std::nullopt, 3'000, 1}};
    // The space and tab are trimmed, so the seeded point and bars belong to the plain id that the
    // bar request below uses. That request depends on this call: before it the contract is not
    // charted and has no bars. The seeded bar takes its volume of 7 from the tick's last_vol.
    EXPECT_EQ(cache.chart_history_snapshot(" " + tick.contract_id + "\t"), seeded);
    const auto bars = cache.chart_bar_snapshot(tick.contract_id, BarInterval::ThirtyMinutes);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].volume, 7.0);
}

TEST(PriceCache, ChartTimeZeroFeedsTheBarsButNotTheHistory) {
    MarketDataPriceCache cache;
    const std::string id = "zero";
    // Charted before the tick arrives, so the bar below comes from the tick itself and not from
    // seeding.
    cache.chart_history_snapshot(id);
    cache.price_cache_apply_tick(price_of({.contract = id, .received_ms = 0, .last = 3.0}),
                                 std::nullopt);
    // A repeated request finds a latest price with chart time 0 and must not make a point of it
    // either.
    EXPECT_TRUE(cache.chart_history_snapshot(id).empty());
    const auto bars = cache.chart_bar_snapshot(id, BarInterval::OneMinute);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].start_ms, 0);
}

TEST(PriceCache, BarsExistOnlyForContractsWhoseHistoryWasAskedFor) {
    MarketDataPriceCache cache;
    for (int i = 0; i < 5; ++i)
        cache.price_cache_apply_tick(price_of({.received_ms = 1'000u * (i + 1), .last = 1.0 + i}),
                                     std::nullopt);
    // Five prices have arrived, yet asking for bars neither finds any nor builds one from the
    // latest price.
    EXPECT_TRUE(cache.chart_bar_snapshot("SHFE\\ag\\2606", BarInterval::OneSecond).empty());
    // Blank ids: empty from both, and nothing tracked.
    EXPECT_TRUE(cache.chart_history_snapshot(" \t").empty());
    EXPECT_TRUE(cache.chart_bar_snapshot("  ", BarInterval::OneSecond).empty());
    // The latest price is looked up exactly as given.
    EXPECT_TRUE(cache.latest_price("SHFE\\ag\\2606"));
    // chart_history_snapshot trims its id; latest_price does not, so callers must pass the exact
    // one.
    EXPECT_FALSE(cache.latest_price(" SHFE\\ag\\2606"));
}

TEST(PriceCache, TheSixtyFifthChartEvictsTheLeastRecentlyUsed) {
    MarketDataPriceCache cache;
    const auto name = [](std::size_t i) { return "C" + std::to_string(i); };
    std::uint64_t now = 1'000;
    // Fills every place. Each contract is requested and then ticked in turn, so C0 is the least
    // recently used at the end, and each has one bar, in a second of its own from 2,000 on.
    for (std::size_t i = 0; i < kMaxChartContracts; ++i) {
        cache.chart_history_snapshot(name(i));
        cache.price_cache_apply_tick(
            price_of({.contract = name(i), .received_ms = now += 1'000, .last = 1.0}),
            std::nullopt);
    }
    // A tick counts as a use: C0 is now the most recently used, C1 the least.
    cache.price_cache_apply_tick(
        price_of({.contract = name(0), .received_ms = now += 1'000, .last = 2.0}), std::nullopt);
    // One contract more than the limit, which pushes out C1.
    cache.chart_history_snapshot(name(kMaxChartContracts));
    EXPECT_TRUE(cache.chart_bar_snapshot(name(1), BarInterval::OneSecond).empty());
    // Two bars because C0 was ticked in two different seconds, the first at 2,000 and the second
    // after all the others.
    EXPECT_EQ(cache.chart_bar_snapshot(name(0), BarInterval::OneSecond).size(), 2u);
    // Reading bars does not count as a use: C2 is read here and is still the next to go when C1 is
    // requested again below.
    EXPECT_EQ(cache.chart_bar_snapshot(name(2), BarInterval::OneSecond).size(), 1u);
    // The evicted contract's latest price stays; its new history starts from it.
    EXPECT_EQ(cache.chart_history_snapshot(name(1)).size(), 1u);
    // That request evicted C2 in turn.
    EXPECT_TRUE(cache.chart_bar_snapshot(name(2), BarInterval::OneSecond).empty());
}

TEST(PriceCache, TheHistoryDropsItsOldestSecondBeyondCapacity) {
    MarketDataPriceCache cache;
    const std::string id = "long";
    // Charted first, so that every tick in the loop adds its point; otherwise the later request
    // would hold only a point seeded from the last tick.
    cache.chart_history_snapshot(id);
    // Stamps start at 1,000 and go one second past the capacity, so exactly one point is too many.
    // Second 1 is dropped and the front becomes 2,000.
    for (std::size_t second = 1; second <= kChartHistoryCapacity + 1; ++second)
        cache.price_cache_apply_tick(price_of({.contract = id,
                                               .received_ms = second * 1'000,
                                               .last = static_cast<double>(second)}),
                                     std::nullopt);
    const auto points = cache.chart_history_snapshot(id);
    ASSERT_EQ(points.size(), kChartHistoryCapacity);
    EXPECT_EQ(points.front().timestamp, 2'000);
    EXPECT_EQ(points.back().timestamp,
              static_cast<std::int64_t>(kChartHistoryCapacity + 1) * 1'000);
    for (std::size_t i = 1; i < points.size(); ++i)
        ASSERT_LT(points[i - 1].sequence, points[i].sequence) << i;
}

TEST(PriceCache, ClearForgetsEverything) {
    MarketDataPriceCache cache;
    cache.chart_history_snapshot("X");
    cache.price_cache_apply_tick(price_of({.contract = "X", .received_ms = 9'000, .last = 1.0}), 2);
    cache.price_cache_clear();
    EXPECT_FALSE(cache.latest_price("X"));
    EXPECT_TRUE(cache.price_decimals_snapshot().empty());
    // The charted state is gone as well, along with the bars the 9,000 tick had fed.
    EXPECT_TRUE(cache.chart_bar_snapshot("X", BarInterval::OneSecond).empty());
    // The next tick starts afresh.
    const auto applied = cache.price_cache_apply_tick(
        price_of({.contract = "X", .received_ms = 8'000, .last = 1.0}), 2);
    // The new tick is stamped 8,000, earlier than the 9,000 before the clear. Had the old entry
    // survived, chart time would be held at 9,000 and the sequence would be 2.
    EXPECT_EQ(applied.price.latency.chart_sequence, 1u);
    EXPECT_EQ(applied.price.latency.chart_timestamp_ms, 8'000u);
    // The same 2 decimals count as a change again, because the stored count was cleared too.
    EXPECT_TRUE(applied.decimals_changed);
}

}  // namespace
