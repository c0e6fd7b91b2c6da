// Bars from ticks: buckets and closing, refusals that change nothing, volumes, and the cap on a
// series.
#include "ozmira_options_engine_math/bars/bar_aggregator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ozmira_options_engine_math::bars::bar_aggregator;

// Defaults describe a plain last-trade tick without volume, so a test spells out only what it is
// about.
BarTick tick(std::int64_t ms, std::uint64_t seq, double price,
             std::optional<double> volume = std::nullopt, PriceBasis basis = PriceBasis::LastTrade,
             std::string contract = "ESZ5") {
    return BarTick{std::move(contract), ms, seq, price, volume, basis};
}

// The result of create is dereferenced unchecked, so max_bars must not be zero here.
BarAggregator aggregator(std::size_t max_bars = 800) {
    return *BarAggregator::create(max_bars);
}

// Everything the aggregator holds for a contract, to show that a refused tick changed nothing.
std::vector<std::deque<Bar>> all_bars(const BarAggregator& a, const std::string& contract) {
    std::vector<std::deque<Bar>> out;
    for (BarInterval i : kBarIntervals) {
        const BarSeries* s = a.series(contract, i);
        // A series that does not exist is recorded as empty, which keeps one slot per interval and
        // lets two snapshots be compared directly.
        out.push_back(s ? s->bars : std::deque<Bar>{});
    }
    return out;
}

// Pins each enumerator's numeric value to its position in kBarIntervals; other tests index ingest
// results by that order.
TEST(BarIntervals, LengthsAndTextsInCodeOrder) {
    const std::int64_t lengths[] = {1'000, 60'000, 300'000, 600'000, 900'000, 1'800'000};
    const char* texts[] = {"1s", "1m", "5m", "10m", "15m", "30m"};
    for (std::size_t i = 0; i < kBarIntervals.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kBarIntervals[i]), i);
        EXPECT_EQ(interval_millis(kBarIntervals[i]), lengths[i]);
        EXPECT_EQ(to_string(kBarIntervals[i]), texts[i]);
    }
}

TEST(BarAggregator, RefusesAnEmptyCap) {
    EXPECT_FALSE(BarAggregator::create(0));
    EXPECT_EQ(BarAggregator::create(800)->max_bars(), 800u);
}

// Follows three ticks through the 1s and 1m bars. The second falls on the last millisecond of the
// first 1s bucket and the third on the first millisecond of the next.
TEST(BarAggregator, TicksOfOneBucketUpdateItsBarAndALaterBucketClosesIt) {
    BarAggregator a = aggregator();
    auto first = a.ingest(tick(1'000, 1, 10.0));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 6u);  // one new bar per interval
    EXPECT_EQ((*first)[0], (Bar{"ESZ5", BarInterval::OneSecond, 1'000, 10, 10, 10, 10, std::nullopt,
                                1'000, false, PriceBasis::LastTrade}));
    // Bars start at the bucket boundary, not at the tick: 1000 lies in the minute that starts at
    // 0.
    EXPECT_EQ((*first)[1].start_ms, 0);

    auto second = a.ingest(tick(1'999, 2, 12.0));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 6u);
    EXPECT_EQ((*second)[0], (Bar{"ESZ5", BarInterval::OneSecond, 1'000, 10, 12, 10, 12,
                                 std::nullopt, 1'999, false, PriceBasis::LastTrade}));

    auto third = a.ingest(tick(2'000, 3, 9.0));
    ASSERT_TRUE(third);
    ASSERT_EQ(third->size(), 7u);  // the closed 1s bar, then the new one, then five live bars
    EXPECT_TRUE((*third)[0].closed);
    EXPECT_EQ((*third)[0].close, 12.0);
    EXPECT_EQ((*third)[1], (Bar{"ESZ5", BarInterval::OneSecond, 2'000, 9, 9, 9, 9, std::nullopt,
                                2'000, false, PriceBasis::LastTrade}));
    // The minute is still open, so its bar has seen 10, 12 and 9: open 10, high 12, low 9, close
    // 9.
    EXPECT_EQ((*third)[2], (Bar{"ESZ5", BarInterval::OneMinute, 0, 10, 12, 9, 9, std::nullopt,
                                2'000, false, PriceBasis::LastTrade}));
    EXPECT_EQ(a.series("ESZ5", BarInterval::OneMinute)->bars.size(), 1u);
    EXPECT_EQ(a.series("ESZ5", BarInterval::OneSecond)->bars.size(), 2u);
}

TEST(BarAggregator, ATickOfALaterBucketInEveryIntervalYieldsTwelveBars) {
    BarAggregator a = aggregator();
    ASSERT_TRUE(a.ingest(tick(0, 1, 1.0)));
    // 1800000 is a multiple of all six interval lengths, so each interval closes its bar and opens
    // one starting exactly there.
    auto bars = a.ingest(tick(1'800'000, 2, 2.0));
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->size(), 12u);
    // Bars come in pairs per interval, the closed one directly before its successor.
    for (std::size_t i = 0; i < 12; i += 2) {
        EXPECT_TRUE((*bars)[i].closed);
        EXPECT_FALSE((*bars)[i + 1].closed);
        EXPECT_EQ((*bars)[i].interval, (*bars)[i + 1].interval);
        EXPECT_EQ((*bars)[i + 1].start_ms, 1'800'000);
    }
}

// The sequence number must rise, but the time only has to not go back.
TEST(BarAggregator, SameTimeWithAHigherSequenceIsAccepted) {
    BarAggregator a = aggregator();
    ASSERT_TRUE(a.ingest(tick(5'000, 7, 1.0)));
    EXPECT_TRUE(a.ingest(tick(5'000, 8, 2.0)));
}

// Several cases break more than one rule at once, and the expected text shows which check comes
// first. Contract, time, price and volume are checked in that order, and a stale sequence is
// reported before a stale time.
TEST(BarAggregator, RefusalsNameTheirReasonAndChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        BarTick tick;
        std::string text;
    } cases[] = {
        {"blank contract", tick(6'000, 9, 1.0, std::nullopt, PriceBasis::LastTrade, " \u00a0"),
         "invalid tick: contract_id must not be empty"},
        {"blank contract before a negative time", tick(-1, 9, nan, -1.0, PriceBasis::LastTrade, ""),
         "invalid tick: contract_id must not be empty"},
        {"negative time before a NaN price", tick(-1, 9, nan, -1.0),
         "invalid tick: event_timestamp_ms must not be negative"},
        {"NaN price before a bad volume", tick(6'000, 9, nan, -1.0),
         "invalid tick: price must be finite"},
        {"infinite price", tick(6'000, 9, inf), "invalid tick: price must be finite"},
        {"negative volume", tick(6'000, 9, 1.0, -1.0),
         "invalid tick: volume must be finite and non-negative"},
        {"infinite volume", tick(6'000, 9, 1.0, inf),
         "invalid tick: volume must be finite and non-negative"},
        {"repeated sequence", tick(6'000, 5, 1.0), "stale sequence 5; last accepted sequence is 5"},
        {"older sequence before an older time", tick(1'000, 4, 1.0),
         "stale sequence 4; last accepted sequence is 5"},
        {"older time", tick(4'999, 6, 1.0),
         "stale timestamp 4999; last accepted timestamp is 5000"},
        {"another basis", tick(6'000, 6, 1.0, std::nullopt, PriceBasis::Bid),
         "price basis bid does not match last accepted basis last trade"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BarAggregator a = aggregator();
        // This is the accepted tick the stale cases are measured against: sequence 5, time 5000,
        // last-trade basis.
        ASSERT_TRUE(a.ingest(tick(5'000, 5, 3.0, 2.0)));
        const auto before = all_bars(a, "ESZ5");
        // Some refused ticks carry sequence 9 or time 6000. Had one of them been recorded as
        // accepted, the closing tick with sequence 6 at time 5000 would be refused as stale.
        auto refused = a.ingest(c.tick);
        ASSERT_FALSE(refused);
        EXPECT_EQ(to_string(refused.error()), c.text);
        EXPECT_EQ(all_bars(a, "ESZ5"), before);
        // The last accepted tick is still the one that counts.
        EXPECT_TRUE(a.ingest(tick(5'000, 6, 3.5)));
    }
}

TEST(BarAggregator, NegativeZeroVolumeAndNegativePricesAreAccepted) {
    BarAggregator a = aggregator();
    // Negative zero does not compare below zero, so it passes the volume check. The comparison
    // with 0.0 holds for either sign of zero.
    auto bars = a.ingest(tick(0, 1, -37.63, -0.0));
    ASSERT_TRUE(bars);
    EXPECT_EQ((*bars)[0].open, -37.63);
    EXPECT_EQ((*bars)[0].volume, 0.0);
}

// Contracts A and B both use sequence 1 at time 0, which also shows that sequences are tracked per
// contract.
TEST(BarAggregator, TheFirstTickFixesTheBasisOfItsContractAlone) {
    BarAggregator a = aggregator();
    ASSERT_TRUE(a.ingest(tick(0, 1, 1.0, std::nullopt, PriceBasis::Mid, "A")));
    ASSERT_TRUE(a.ingest(tick(0, 1, 1.0, std::nullopt, PriceBasis::Offer, "B")));
    auto refused = a.ingest(tick(1, 2, 1.0, std::nullopt, PriceBasis::Offer, "A"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()),
              "price basis offer does not match last accepted basis mid quote");
}

// Index 0 is the live 1s bar as long as ticks stay in the first second. The tick at 1000 closes
// that bar, so the new one is at index 1.
TEST(BarAggregator, VolumeStaysAbsentUntilATickCarriesOneAndThenAddsUp) {
    BarAggregator a = aggregator();
    EXPECT_EQ((*a.ingest(tick(0, 1, 1.0)))[0].volume, std::nullopt);
    EXPECT_EQ((*a.ingest(tick(1, 2, 1.0)))[0].volume, std::nullopt);
    EXPECT_EQ((*a.ingest(tick(2, 3, 1.0, 5.0)))[0].volume, 5.0);
    EXPECT_EQ((*a.ingest(tick(3, 4, 1.0)))[0].volume, 5.0);
    EXPECT_EQ((*a.ingest(tick(4, 5, 1.0, 2.5)))[0].volume, 7.5);
    // A new bucket starts from the tick's own volume, or none.
    EXPECT_EQ((*a.ingest(tick(1'000, 6, 1.0)))[1].volume, std::nullopt);
}

TEST(BarAggregator, AVolumeThatWouldOverflowALiveBarIsRefusedEverywhere) {
    const double big = std::numeric_limits<double>::max();
    BarAggregator a = aggregator();
    ASSERT_TRUE(a.ingest(tick(0, 1, 1.0, big)));
    // The 1s bar of this tick is new, but the 1m bar is live and would overflow.
    const auto before = all_bars(a, "ESZ5");
    // Adding the largest double to itself gives infinity. One overflowing interval refuses the
    // whole tick, including the 1s bar that could have taken it. The tick accepted afterwards
    // reuses sequence 2, so a refusal must not use up the sequence number.
    auto refused = a.ingest(tick(1'000, 2, 2.0, big));
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "tick volume would overflow a live bar volume");
    EXPECT_EQ(all_bars(a, "ESZ5"), before);
    // A tick of a later bucket in every interval starts fresh bars and is accepted.
    EXPECT_TRUE(a.ingest(tick(1'800'000, 2, 2.0, big)));
}

TEST(BarAggregator, ASeriesKeepsTheNewestBarsUpToItsCap) {
    BarAggregator a = aggregator();
    // 801 ticks one second apart make 801 bars of 1s, one more than the cap. The bar that started
    // at 0 is dropped, leaving starts from 1000 to 800000.
    for (std::int64_t i = 0; i < 801; ++i) ASSERT_TRUE(a.ingest(tick(i * 1'000, i + 1, 1.0)));
    const BarSeries* s = a.series("ESZ5", BarInterval::OneSecond);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bars.size(), 800u);
    EXPECT_EQ(s->bars.front().start_ms, 1'000);
    EXPECT_EQ(s->bars.back().start_ms, 800'000);
    EXPECT_FALSE(s->bars.back().closed);
    EXPECT_TRUE(
        std::all_of(s->bars.begin(), s->bars.end() - 1, [](const Bar& b) { return b.closed; }));
    // The ticks span 800 seconds, less than the 1800 of this interval, so they share one bar.
    EXPECT_EQ(a.series("ESZ5", BarInterval::ThirtyMinutes)->bars.size(), 1u);
    // A contract that has had no ticks has no series, and the answer is null.
    EXPECT_EQ(a.series("NQZ5", BarInterval::OneSecond), nullptr);
}

}  // namespace
