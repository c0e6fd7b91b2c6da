// The chart records as the front end reads them: bars built from the aggregator's bars, history
// points from the price cache's points, and the interval.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/codec/codec.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::dtos::marketdata_dtos;
using namespace ozmira_options_engine_math::bars::bar_aggregator;
using domain_point = ozmira_halvo::domain::marketdata_dm::ChartHistoryPoint;

TEST(MarketDataChartBarDto, CarriesTheBarWithoutContractOrBasis) {
    BarAggregator bars = *BarAggregator::create(800);
    ASSERT_TRUE(bars.ingest({"ESZ5", 61'500, 1, 5000.25, std::nullopt, PriceBasis::LastTrade}));
    // The minute bar takes in both prices: it opens at 5000.25, then high and close move to
    // 5001.5. Its volume is 3.0 because the first price brought none to add.
    auto changed = bars.ingest({"ESZ5", 62'000, 2, 5001.5, 3.0, PriceBasis::LastTrade});
    ASSERT_TRUE(changed);
    // The bar closed by the second price keeps 61'500 as its last update, since the price at
    // 62'000 belongs to the next second.
    EXPECT_EQ(*codec::write_text(to_chart_bar_dto((*changed)[0])),
              R"({"interval":"1s","startTimestamp":61000.0,"lastUpdateTimestamp":61500.0,)"
              R"("open":5000.25,"high":5000.25,"low":5000.25,"close":5000.25,"volume":null,)"
              R"("closed":true})");
    EXPECT_EQ(*codec::write_text(to_chart_bar_dto((*changed)[2])),
              R"({"interval":"1m","startTimestamp":60000.0,"lastUpdateTimestamp":62000.0,)"
              R"("open":5000.25,"high":5001.5,"low":5000.25,"close":5001.5,"volume":3.0,)"
              R"("closed":false})");
}

TEST(MarketDataChartBarDto, IntervalsReadAndWriteTheirTexts) {
    const char* texts[] = {"1s", "1m", "5m", "10m", "15m", "30m"};
    for (std::size_t i = 0; i < kBarIntervals.size(); ++i) {
        // The codec reads and writes JSON text, so a bare spelling needs its quotes to be a
        // string.
        const std::string quoted = std::string("\"") + texts[i] + "\"";
        EXPECT_EQ(*codec::write_text(kBarIntervals[i]), quoted);
        EXPECT_EQ(codec::read_text<MarketDataChartBarIntervalDto>(quoted).value(),
                  kBarIntervals[i]);
    }
}

// The chart command's "interval" argument, read from the parsed arguments: one of the six
// spellings, exactly, or a one-member object of a spelling and null.
TEST(MarketDataChartBarDto, TheIntervalArgumentIsOneOfTheSixSpellings) {
    // Opens with the backtick that closes the refused spelling, so each case below supplies the
    // message only up to that spelling.
    constexpr const char* kUnknown = "`, expected one of `1s`, `1m`, `5m`, `10m`, `15m`, `30m`";
    struct Case {
        const char* text;
        // A set value means the read must succeed with it; nullopt means it must fail with exactly
        // the text in error.
        std::optional<MarketDataChartBarIntervalDto> want;
        std::string error;
    };
    // Spellings are matched by letter case and never converted: "1M" is not one minute, and "60s"
    // is not taken as "1m" although it lasts as long. An object with two known spellings is
    // refused for its member count, even though each has a null value.
    const Case cases[] = {
        {R"("30m")", BarInterval::ThirtyMinutes, ""},
        {R"({"5m":null})", BarInterval::FiveMinutes, ""},
        {R"("1h")", std::nullopt, std::string("unknown variant `1h") + kUnknown},
        {R"("1M")", std::nullopt, std::string("unknown variant `1M") + kUnknown},
        {R"("60s")", std::nullopt, std::string("unknown variant `60s") + kUnknown},
        {R"("1S")", std::nullopt, std::string("unknown variant `1S") + kUnknown},
        {R"({"1s":null,"1m":null})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {"60", std::nullopt, "invalid type: integer `60`, expected string or map"},
        {"null", std::nullopt, "invalid type: null, expected string or map"},
    };
    for (const auto& c : cases) {
        // Each text must itself be valid JSON, because the parse result is dereferenced unchecked;
        // the refusals under test come from the second step, read_value.
        auto read = codec::read_value<MarketDataChartBarIntervalDto>(*codec::parse_value(c.text));
        if (c.want) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().text();
            EXPECT_EQ(*read, *c.want);
        } else {
            // Stops the test here on an unexpected success, since the next line reads the error,
            // which exists only after a failure.
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().message, c.error);
        }
    }
    // A spelling with a value is refused ("unit variant" in the codec's words).
    for (const char* text : {R"({"1s":{}})", R"({"1s":1})"}) {
        auto read = codec::read_value<MarketDataChartBarIntervalDto>(*codec::parse_value(text));
        ASSERT_FALSE(read) << text;
        // Only the end of the message is compared, as the two texts carry different kinds of
        // value, a map and an integer.
        EXPECT_NE(read.error().message.find(", expected unit"), std::string::npos)
            << read.error().message;
    }
    EXPECT_EQ(kDefaultChartBarInterval, BarInterval::OneSecond);
}

// The member names of a written object, in order.
std::vector<std::string> written_names(const std::string& text) {
    std::vector<std::string> names;
    // Read as content rather than as a Value, because a Value lists its members by name and would
    // lose the written order. The local keeps the parsed object alive while the loop walks its
    // members.
    const auto content = codec::parse_content(text);
    for (const auto& member : content->as_object()) names.push_back(member.first);
    return names;
}

TEST(MarketDataChartRecords, EveryMemberIsWrittenAndWhatIsNoneOrNotFiniteIsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Volume and closed are left at their defaults, which the expected text shows as null and
    // false.
    Bar bar;
    bar.interval = BarInterval::TenMinutes;
    bar.start_ms = 600'000;
    bar.last_update_ms = 600'500;
    // JSON has no spelling for NaN or an infinity, so these three prices must come out as null
    // while the finite close is kept.
    bar.open = nan;
    bar.high = inf;
    bar.low = -inf;
    bar.close = 5.5;
    const MarketDataChartBarDto written = to_chart_bar_dto(bar);
    EXPECT_EQ(*codec::write_text(written),
              R"({"interval":"10m","startTimestamp":600000.0,"lastUpdateTimestamp":600500.0,)"
              R"("open":null,"high":null,"low":null,"close":5.5,"volume":null,"closed":false})");
    // The tree route must give the same nulls as the direct text; only the order differs, with
    // names sorted, so "close" comes first instead of "interval".
    const codec::Value tree = *codec::to_value(written);
    EXPECT_EQ(codec::value_text(tree),
              R"({"close":5.5,"closed":false,"high":null,"interval":"10m",)"
              R"("lastUpdateTimestamp":600500.0,"low":null,"open":null,"startTimestamp":600000.0,)"
              R"("volume":null})");

    // The bid is never set and the offer is set to NaN, so the two nulls expected below arise from
    // different causes: no value, and a value that is not finite.
    domain_point no_bid;
    no_bid.last_price = 101.25;
    no_bid.offer_price = nan;
    no_bid.timestamp = 1'700'000'000'000;
    no_bid.sequence = 42;
    const std::string point = *codec::write_text(to_chart_history_point_dto(no_bid));
    EXPECT_EQ(point,
              R"({"timestamp":1700000000000.0,"sequence":42.0,"lastPrice":101.25,"bidPrice":null,)"
              R"("offerPrice":null})");
    EXPECT_EQ(written_names(point), (std::vector<std::string>{"timestamp", "sequence", "lastPrice",
                                                              "bidPrice", "offerPrice"}));
    // A point with nothing filled in still has all five members: a missing price is written as
    // null, not left out.
    EXPECT_EQ(codec::to_value(to_chart_history_point_dto(domain_point{}))->as_object().size(), 5U);
}

// Chart times are whole milliseconds held as 64-bit floats: exact below 2^53, so the page gets the
// very number the cache holds; a larger sequence becomes the nearest float.
TEST(MarketDataChartRecords, TimesBelowTwoToThe53AreWrittenExactly) {
    // 2^53 - 1 is 9007199254740991, the last value before neighbouring integers start to share a
    // float.
    constexpr std::int64_t kLargestExact = (std::int64_t{1} << 53) - 1;
    const auto number = [](const std::string& text, const char* name) {
        const codec::Value tree = *codec::parse_value(text);
        const codec::Value* member = tree.find(name);
        // Also requires a floating kind, so a time written as a plain integer fails here even if
        // its value is right. The lambda returns a value, so it cannot use ASSERT; a missing
        // member gives 0.0, which the comparisons below then reject.
        EXPECT_TRUE(member && member->kind() == codec::Value::Kind::floating) << text;
        return member ? member->as_double() : 0.0;
    };
    Bar bar;
    bar.start_ms = kLargestExact;
    bar.last_update_ms = kLargestExact;
    const std::string bar_text = *codec::write_text(to_chart_bar_dto(bar));
    EXPECT_EQ(number(bar_text, "startTimestamp"), 9007199254740991.0);
    EXPECT_EQ(number(bar_text, "lastUpdateTimestamp"), 9007199254740991.0);
    // Converting back to an integer shows that nothing was lost on the way through the float and
    // its text.
    EXPECT_EQ(static_cast<std::int64_t>(number(bar_text, "startTimestamp")), kLargestExact);

    domain_point point;
    point.timestamp = kLargestExact;
    // 2^53 + 1 is 9007199254740993, which lies halfway between the floats ending in 992 and 994.
    // The tie goes to the even one, 9007199254740992, so sequences this large can no longer be
    // told apart from their neighbours once written.
    point.sequence = (std::uint64_t{1} << 53) + 1;
    const std::string point_text = *codec::write_text(to_chart_history_point_dto(point));
    EXPECT_EQ(number(point_text, "timestamp"), 9007199254740991.0);
    EXPECT_EQ(number(point_text, "sequence"), 9007199254740992.0);
}

}  // namespace
