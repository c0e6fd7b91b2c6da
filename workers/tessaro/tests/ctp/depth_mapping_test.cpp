// The depth record of the market-data front turned into the price and depth records: what becomes
// absent, what stays, the time at +08:00 and the tick; and the per-contract freshness gate.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/ctp_depth_records.hpp"
#include "adapters/ctp/domain/marketdata/depth.hpp"

namespace ctp_depth_mapping_test {
namespace md = tessaro::adapters::ctp::domain::marketdata;
namespace records = tessaro_test::ctp_records;
using ozmira_shared::nats::nats_payload::MarketDataDomLevel;

// Fills what the mapping reads of a catalogue entry in these tests. The tick is set on the
// product, and it is the step to which the price record is rounded.
md::CtpCatalogueEntry silver_entry(double tick = 1.0) {
    md::CtpCatalogueEntry entry;
    entry.contract_key = "SHFE\\ag\\202501";
    entry.instrument_id = "ag2501";
    entry.product.exchange_name = "SHFE";
    entry.product.product_name = "ag";
    entry.product.tick_size = tick;
    return entry;
}

// Runs decoding and mapping as one step. A decoding error is passed on unchanged, so a test sees
// the refusal of either stage through the same key.
tessaro::Result<md::CtpDepthMapping> map_fields(
    const records::DepthFields& fields, const md::CtpCatalogueEntry& entry = silver_entry()) {
    auto record = md::decode_ctp_depth_record(records::depth_record(fields));
    if (!record) return tessaro::Err(std::move(record).error());
    return md::map_ctp_depth_record(*record, entry);
}

std::string depth_key(const tessaro::Result<md::CtpDepthMapping>& mapped) {
    // A failure without a key gives an empty text, which shows as a mismatch instead of reading an
    // empty optional.
    return mapped ? "ok" : mapped.error().error_key.value_or("");
}

// The front's way of writing "no price": the cases below expect it to become an absent value or a
// dropped level, not a number.
constexpr double kLargest = std::numeric_limits<double>::max();

TEST(CtpDepthMapping, TheRecordsOfOneDepthRecord) {
    // Each case changes the ordinary record, maps it and checks what came out. In this table the
    // mapping as a whole must succeed: a field that cannot be read costs that field, not the tick.
    struct Case {
        const char* name;
        std::function<void(records::DepthFields&)> change;
        std::function<void(const md::CtpDepthMapping&)> check;
        double tick = 1.0;
    };
    const Case cases[] = {
        {"an ordinary record", [](records::DepthFields&) {},
         [](const md::CtpDepthMapping& m) {
             EXPECT_EQ(m.price.contract_id, "SHFE\\ag\\202501");
             EXPECT_EQ(m.dom.contract_id, "SHFE\\ag\\202501");
             EXPECT_EQ(m.price.last_price, 5001);
             EXPECT_TRUE(m.price.last_price_available);
             // Last price less previous settlement: 5001 - 4995 = 6.
             EXPECT_EQ(m.price.change, 6);
             EXPECT_EQ(m.price.volume, 120u);
             EXPECT_TRUE(m.price.volume_available);
             // The best bid and offer are the first levels of the depth record, price and volume
             // together.
             EXPECT_EQ(m.price.bid_price, 5000);
             EXPECT_EQ(m.price.bid_volume, 1u);
             EXPECT_EQ(m.price.offer_price, 5002);
             EXPECT_EQ(m.price.offer_volume, 6u);
             EXPECT_EQ(m.price.close, std::nullopt);
             EXPECT_EQ(m.price.settlement, std::nullopt);
             EXPECT_EQ(m.price.limit_up, 5500);
             EXPECT_EQ(m.price.open_interest, 3000u);
             EXPECT_EQ(m.price.trading_day, "20250102");
             // The time is built from the calendar day and the update time, separately from the
             // trading day above. 500 milliseconds are written as .5, without trailing zeros.
             EXPECT_EQ(m.price.timestamp, "2025-01-02T09:30:01.5+08:00");
             // 2 January 2025 09:30:01.500 at +08:00 is 01:30:01.500 UTC.
             EXPECT_EQ(m.tick_time_ms, 1735781401500);
             EXPECT_EQ(m.dom.bid_dom.size(), 5u);
             // A level is volume first, then price: 10 lots at 5006.
             EXPECT_EQ(m.dom.offer_dom.back(), (MarketDataDomLevel{10, 5006}));
             EXPECT_EQ(m.dom.last_incremental_price_id, 0u);
             EXPECT_EQ(m.dom.incremental_price_id, 0u);
         }},
        {"five bids at the largest double", [](records::DepthFields& f) { f.bids.fill(kLargest); },
         [](const md::CtpDepthMapping& m) {
             // No level qualifies, so the best bid and its volume are absent; a zero would look
             // like a real quote.
             EXPECT_TRUE(m.dom.bid_dom.empty());
             EXPECT_EQ(m.price.bid_price, std::nullopt);
             EXPECT_EQ(m.price.bid_volume, std::nullopt);
         }},
        {"level 1 without volume, level 2 valid",
         [](records::DepthFields& f) { f.bid_volumes[0] = 0; },
         [](const md::CtpDepthMapping& m) {
             // A level without volume is removed and the others move up, leaving 5 - 1 = 4. The
             // best bid therefore becomes the former second level, 4999 with volume 2. A failed
             // ASSERT in this lambda leaves the lambda alone, not the whole test.
             ASSERT_EQ(m.dom.bid_dom.size(), 4u);
             EXPECT_EQ(m.dom.bid_dom.front(), (MarketDataDomLevel{2, 4999}));
             EXPECT_EQ(m.price.bid_price, 4999);
             EXPECT_EQ(m.price.bid_volume, 2u);
         }},
        {"a negative price with volume is a level", [](records::DepthFields& f) { f.asks[0] = -5; },
         [](const md::CtpDepthMapping& m) {
             // Volume, not the sign of the price, decides this case, as futures and spreads can
             // trade below zero.
             EXPECT_EQ(m.dom.offer_dom.front(), (MarketDataDomLevel{6, -5}));
             EXPECT_EQ(m.price.offer_price, -5);
         }},
        {"last price 0", [](records::DepthFields& f) { f.last = 0; },
         [](const md::CtpDepthMapping& m) {
             // The zero is kept but marked unavailable, and the change is 0 instead of 0 - 4995 =
             // -4995.
             EXPECT_EQ(m.price.last_price, 0);
             EXPECT_FALSE(m.price.last_price_available);
             EXPECT_EQ(m.price.change, 0);
         }},
        {"previous settlement at the largest double",
         [](records::DepthFields& f) { f.pre_settlement = kLargest; },
         [](const md::CtpDepthMapping& m) {
             EXPECT_EQ(m.price.prev_settlement, std::nullopt);
             // Without a previous settlement there is nothing to subtract from, so the change
             // falls back to 0.
             EXPECT_EQ(m.price.change, 0);
         }},
        {"volume -1", [](records::DepthFields& f) { f.volume = -1; },
         [](const md::CtpDepthMapping& m) {
             // The target is unsigned, where -1 would wrap to a huge volume; it becomes 0 with the
             // flag cleared.
             EXPECT_EQ(m.price.volume, 0u);
             EXPECT_FALSE(m.price.volume_available);
         }},
        {"open interest -5", [](records::DepthFields& f) { f.open_interest = -5; },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.open_interest, std::nullopt); }},
        {"open interest 12345.9", [](records::DepthFields& f) { f.open_interest = 12345.9; },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.open_interest, 12345u); }},
        {"open interest -0", [](records::DepthFields& f) { f.open_interest = -0.0; },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.open_interest, 0u); }},
        {"open interest NaN",
         [](records::DepthFields& f) {
             // NaN compares false with any number, so a plain test for less than zero would let it
             // through, and converting it to an integer is undefined in C++. It has to be absent
             // like -5. A fraction, by contrast, is cut off, 12345.9 giving 12345, and -0.0 counts
             // as 0.
             f.open_interest = std::numeric_limits<double>::quiet_NaN();
         },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.open_interest, std::nullopt); }},
        {"a trading day of 30 February",
         [](records::DepthFields& f) { f.trading_day = "20250230"; },
         [](const md::CtpDepthMapping& m) {
             // 30 February has the right shape but is no date. The timestamp survives because it
             // does not depend on the trading day.
             EXPECT_EQ(m.price.trading_day, std::nullopt);
             EXPECT_TRUE(m.price.timestamp);
         }},
        {"an update time of seven characters",
         [](records::DepthFields& f) { f.update_time = "9:30:01"; },
         [](const md::CtpDepthMapping& m) {
             // Timestamp and tick time go together: without a readable time neither is given, and
             // the prices are still delivered.
             EXPECT_EQ(m.price.timestamp, std::nullopt);
             EXPECT_EQ(m.tick_time_ms, std::nullopt);
         }},
        {"24:00:00", [](records::DepthFields& f) { f.update_time = "24:00:00"; },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.timestamp, std::nullopt); }},
        {"09:60:00", [](records::DepthFields& f) { f.update_time = "09:60:00"; },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.timestamp, std::nullopt); }},
        {"a part with a sign", [](records::DepthFields& f) { f.update_time = "+9:30:01"; },
         [](const md::CtpDepthMapping& m) {
             // "+9" fills the two places of the hour, so the text has its eight characters and
             // reads as 9, while "9:30:01" above is one short.
             EXPECT_EQ(m.price.timestamp, "2025-01-02T09:30:01.5+08:00");
         }},
        {"milliseconds 1000", [](records::DepthFields& f) { f.millisec = 1000; },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.timestamp, std::nullopt); }},
        {"milliseconds -1", [](records::DepthFields& f) { f.millisec = -1; },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.timestamp, std::nullopt); }},
        {"milliseconds 120", [](records::DepthFields& f) { f.millisec = 120; },
         [](const md::CtpDepthMapping& m) {
             EXPECT_EQ(m.price.timestamp, "2025-01-02T09:30:01.12+08:00");
         }},
        {"milliseconds 5", [](records::DepthFields& f) { f.millisec = 5; },
         [](const md::CtpDepthMapping& m) {
             // The leading zeros must stay: 5 milliseconds are .005, and .5 would mean 500. Just
             // trailing zeros go, as in .12 for 120.
             EXPECT_EQ(m.price.timestamp, "2025-01-02T09:30:01.005+08:00");
         }},
        {"milliseconds 0", [](records::DepthFields& f) { f.millisec = 0; },
         [](const md::CtpDepthMapping& m) {
             EXPECT_EQ(m.price.timestamp, "2025-01-02T09:30:01+08:00");
         }},
        {"an unreadable calendar day", [](records::DepthFields& f) { f.action_day = "2025010"; },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.timestamp, std::nullopt); }},
        {"an empty exchange text", [](records::DepthFields& f) { f.exchange.clear(); },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.contract_id, "SHFE\\ag\\202501"); }},
        {"3001.0000000004 on a tick of 1",
         [](records::DepthFields& f) { f.last = 3001.0000000004; },
         [](const md::CtpDepthMapping& m) { EXPECT_EQ(m.price.last_price, 3001); }},
        {"prices rounded to a tick of 0.5, levels as they came",
         [](records::DepthFields& f) {
             // With a tick of 0.5, 5001.3 is 10002.6 ticks, rounded to 10003 and so 5001.5; 4995.1
             // is 9990.2 ticks, giving 4995.0; 5000.2 is 10000.4 ticks, giving 5000.0.
             f.last = 5001.3;
             f.pre_settlement = 4995.1;
             f.bids[0] = 5000.2;
         },
         [](const md::CtpDepthMapping& m) {
             EXPECT_EQ(m.price.last_price, 5001.5);
             EXPECT_EQ(m.price.prev_settlement, 4995.0);
             // Taken from the rounded prices, 5001.5 - 4995.0. The raw difference of 6.2 would
             // have rounded to 6.0.
             EXPECT_EQ(m.price.change, 6.5);
             EXPECT_EQ(m.price.bid_price, 5000.0);
             // The depth levels keep the price as received, so the first level and the best bid
             // can differ.
             EXPECT_EQ(m.dom.bid_dom.front().p, 5000.2);
         },
         0.5},
        {"a price far past the decimal range keeps the tick going",
         [](records::DepthFields& f) {
             f.last = 9e99;
             f.high = 9e99;
         },
         [](const md::CtpDepthMapping& m) {
             // The same number is treated in two ways: the last price passes through unrounded,
             // while the high, which can be absent, is left out. Neither makes the mapping fail.
             EXPECT_EQ(m.price.last_price, 9e99);
             EXPECT_EQ(m.price.high, std::nullopt);
         }},
    };
    for (const Case& c : cases) {
        // The checks are shared lambdas without the case name in their messages; the trace adds it
        // to failures raised inside them.
        SCOPED_TRACE(c.name);
        records::DepthFields fields;
        c.change(fields);
        auto mapped = map_fields(fields, silver_entry(c.tick));
        ASSERT_TRUE(mapped) << depth_key(mapped);
        c.check(*mapped);
    }
}

// Here the whole record is refused, unlike the lost fields above, because it belongs to another
// contract or its bytes cannot be relied on. An exchange that differs is refused, while an empty
// one was accepted in the table.
TEST(CtpDepthMapping, AnotherInstrumentExchangeOrSizeIsRefused) {
    records::DepthFields gold;
    gold.instrument = "au2502";
    records::DepthFields other_exchange;
    other_exchange.exchange = "INE";
    records::DepthFields unterminated;
    unterminated.exchange = "SHFESHFES";  // fills its 9 bytes, no NUL
    records::DepthFields control;
    // The literal is split because a hex escape takes in all hex digits that follow; written in
    // one piece, the digits 0102 would become part of the escape.
    control.trading_day =
        "2025\x01"
        "0102";
    for (const auto& [name, fields] :
         {std::pair{"another instrument", gold}, std::pair{"another exchange", other_exchange},
          std::pair{"an exchange text without NUL", unterminated},
          std::pair{"a control character in the trading day", control}}) {
        EXPECT_EQ(depth_key(map_fields(fields)), "CT0001.nativeFailure") << name;
    }
    // No bytes, and one byte to either side of 328: a longer buffer is refused as well as a
    // shorter one, so the length must match exactly.
    for (std::size_t size : {0u, 327u, 329u}) {
        auto decoded = md::decode_ctp_depth_record(std::vector<std::uint8_t>(size));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().error_key, "CT0001.nativeIncompatible") << size;
    }
}

TEST(CtpDepthMapping, TheUpdateTimeReader) {
    using std::chrono::milliseconds;
    // The last millisecond of a day: 82,800,000 + 3,540,000 + 59,000 + 999 = 86,399,999.
    EXPECT_EQ(md::parse_ctp_update_time("23", "59", "59", 999), milliseconds(86'399'999));
    EXPECT_EQ(md::parse_ctp_update_time("+0", "00", "00", 0), milliseconds(0));
    // Refused are a part without digits, a minus sign, a trailing letter, and the first value past
    // each range. 256 would turn into 0 if it were narrowed to eight bits before the range check,
    // and so pass for midnight.
    for (const auto& parts : std::vector<std::array<const char*, 3>>{{"", "00", "00"},
                                                                     {"+", "00", "00"},
                                                                     {"-1", "00", "00"},
                                                                     {"0a", "00", "00"},
                                                                     {"256", "00", "00"},
                                                                     {"24", "00", "00"},
                                                                     {"00", "60", "00"},
                                                                     {"00", "00", "60"}}) {
        EXPECT_EQ(md::parse_ctp_update_time(parts[0], parts[1], parts[2], 0), std::nullopt)
            << parts[0] << ":" << parts[1] << ":" << parts[2];
    }
}

// The gate keeps one time per contract and is asked once per tick; an accepted tick with a time
// moves it forward.
TEST(CtpDepthMapping, TheGateLetsEqualAndNewerTimesThroughAndUntimedOnlyBeforeTheFirst) {
    md::CtpTickTimes times;
    constexpr std::int64_t t = 1'735'781'401'500;
    // Two untimed ticks pass because nothing is held yet. After t an untimed tick is refused,
    // since it cannot be shown to be newer. t again passes, as several ticks may share a
    // millisecond; t - 1 is older and is refused; t + 1 passes.
    const std::vector<std::pair<std::optional<std::int64_t>, bool>> sequence = {
        {std::nullopt, true}, {std::nullopt, true}, {t, true}, {std::nullopt, false}, {t, true},
        {t - 1, false},       {t + 1, true}};
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        EXPECT_EQ(md::accept_ctp_tick_time(times, "SHFE\\ag\\202501", sequence[i].first),
                  sequence[i].second)
            << "tick " << i;
    }
    // The held time is that of the last accepted tick; the refused t - 1 has not pulled it back.
    EXPECT_EQ(times.at("SHFE\\ag\\202501"), t + 1);
    // Each contract has a gate of its own.
    EXPECT_TRUE(md::accept_ctp_tick_time(times, "SHFE\\ag\\202502", t - 100));
}

// The limits a contract's newest record gave stand for the day that record names; a record of an
// earlier day (a night session stamped with the calendar day) or of no readable day never replaces
// them, one of another instrument under the key always does.
TEST(CtpDepthMapping, TheHeldLimitsAreTheNewestRecordsOfTheLatestTradingDay) {
    struct Step {
        const char* name;
        const char* instrument;
        const char* trading_day;
        double upper;
        const char* held_day;  // the day the held limits are of afterwards
        const char* held_instrument;
        double held_upper;
    };
    // The steps build on one another. On the same day 5400 replaces 5500, although it is lower:
    // arrival counts, not size. 20251302 would sort after 20250102 as plain text, so a day must be
    // checked as a date before it is compared. The last step carries an earlier day than the one
    // held and still wins, because its instrument differs.
    const Step steps[] = {
        {"the first record", "ag2501", "20250102", 5500, "20250102", "ag2501", 5500},
        {"a later record of the day", "ag2501", "20250102", 5400, "20250102", "ag2501", 5400},
        {"a record of the day before", "ag2501", "20250101", 5100, "20250102", "ag2501", 5400},
        {"a day that does not read", "ag2501", "2025010x", 5200, "20250102", "ag2501", 5400},
        {"a month that does not exist", "ag2501", "20251302", 5200, "20250102", "ag2501", 5400},
        {"the next trading day", "ag2501", "20250103", 5600, "20250103", "ag2501", 5600},
        {"another instrument under the key", "ag2501x", "20250102", 5300, "20250102", "ag2501x",
         5300},
    };
    // Declared outside the loop so that each step meets what the earlier ones left.
    md::CtpHeldDayLimits held;
    for (const Step& step : steps) {
        records::DepthFields fields;
        fields.instrument = step.instrument;
        fields.trading_day = step.trading_day;
        fields.upper_limit = step.upper;
        auto record = md::decode_ctp_depth_record(records::depth_record(fields));
        ASSERT_TRUE(record) << step.name;
        md::CtpCatalogueEntry entry = silver_entry();
        // The entry follows the record's instrument while its key stays the same, so the last step
        // changes the instrument under an existing key.
        entry.instrument_id = step.instrument;
        md::hold_ctp_day_limits(held, entry, *record);
        // New limits replace the old ones under the key, so there is one set per contract and no
        // history.
        ASSERT_EQ(held.size(), 1u) << step.name;
        const md::CtpDayLimits& limits = held.at("SHFE\\ag\\202501");
        EXPECT_EQ(limits.trading_day, step.held_day) << step.name;
        EXPECT_EQ(limits.instrument_id, step.held_instrument) << step.name;
        EXPECT_EQ(limits.upper_limit, step.held_upper) << step.name;
        EXPECT_EQ(limits.lower_limit, 4500) << step.name;
    }
    // Found only for its instrument and its day.
    md::CtpCatalogueEntry entry = silver_entry();
    // The fresh entry names ag2501, but the last step left the limits of ag2501x under this key.
    // Limits of a former instrument must not be applied to the present one.
    EXPECT_EQ(md::find_ctp_day_limits(held, entry, "20250102"), nullptr) << "another instrument";
    entry.instrument_id = "ag2501x";
    EXPECT_NE(md::find_ctp_day_limits(held, entry, "20250102"), nullptr);
    // Limits for 20250103 were held two steps earlier but have been replaced, so asking for that
    // day finds nothing.
    EXPECT_EQ(md::find_ctp_day_limits(held, entry, "20250103"), nullptr) << "another day";
    entry.contract_key = "SHFE\\ag\\202502";
    EXPECT_EQ(md::find_ctp_day_limits(held, entry, "20250102"), nullptr) << "another contract";
}

}  // namespace ctp_depth_mapping_test
