// The chart bar record as the front end reads it, built from the aggregator's bars.
#include "dtos/marketdata_dtos/chart_bar_dto.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/codec/codec.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::dtos::marketdata_dtos;
using namespace ozmira_options_engine_math::bars::bar_aggregator;

TEST(MarketDataChartBarDto, CarriesTheBarWithoutContractOrBasis) {
    BarAggregator bars = *BarAggregator::create(800);
    // No volume comes with this price, which is why the closed one-second bar below expects null
    // rather than zero.
    ASSERT_TRUE(bars.ingest({"ESZ5", 61'500, 1, 5000.25, std::nullopt, PriceBasis::LastTrade}));
    // 62'000 falls in the next second, so it closes the one-second bar that began at 61'000, while
    // the one-minute bar that began at 60'000 stays open. The bars it changed come back as a list:
    // index 0 is that closed bar and index 2 is the minute bar.
    auto changed = bars.ingest({"ESZ5", 62'000, 2, 5001.5, 3.0, PriceBasis::LastTrade});
    ASSERT_TRUE(changed);
    EXPECT_EQ(*codec::write_text(to_chart_bar_dto((*changed)[0])),
              R"({"interval":"1s","startTimestamp":61000,"lastUpdateTimestamp":61500,)"
              R"("open":5000.25,"high":5000.25,"low":5000.25,"close":5000.25,"volume":null,)"
              R"("closed":true})");
    EXPECT_EQ(*codec::write_text(to_chart_bar_dto((*changed)[2])),
              R"({"interval":"1m","startTimestamp":60000,"lastUpdateTimestamp":62000,)"
              R"("open":5000.25,"high":5001.5,"low":5000.25,"close":5001.5,"volume":3.0,)"
              R"("closed":false})");
}

TEST(MarketDataChartBarDto, IntervalsReadAndWriteTheirTexts) {
    const char* texts[] = {"1s", "1m", "5m", "10m", "15m", "30m"};
    // The bound comes from kBarIntervals, so texts needs one spelling for each of its entries, in
    // the same order.
    for (std::size_t i = 0; i < kBarIntervals.size(); ++i) {
        const std::string quoted = std::string("\"") + texts[i] + "\"";
        EXPECT_EQ(*codec::write_text(kBarIntervals[i]), quoted);
        EXPECT_EQ(codec::read_text<MarketDataChartBarIntervalDto>(quoted).value(),
                  kBarIntervals[i]);
    }
}

}  // namespace
