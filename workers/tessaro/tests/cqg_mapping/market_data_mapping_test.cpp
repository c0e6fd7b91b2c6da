// CQG real-time market data merged into the price record, depth records with their ids, CQG
// decimals, and the CQG symbol candidates of a canonical code; one snapshot and one update decoded
// from hand-written bytes and mapped end to end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"
#include "adapters/cqg/services/session/outright_orders.hpp"
#include "adapters/cqg/webapi/codec.hpp"

namespace tessaro::adapters::cqg::domain::marketdata {
namespace {

using ozmira_shared::nats::nats_payload::MarketDataDomLevel;

// As the tests below use them, type 0 is a trade, 1 the best bid, 2 the best ask, 3 a bid level, 4
// an ask level and 5 a settlement. A volume left out stays absent, which the mapping treats
// differently from a volume of 0.
webapi::Quote quote_of(std::uint32_t type, std::int64_t scaled_price,
                       std::vector<std::uint32_t> indicators = {},
                       std::optional<std::int64_t> volume = std::nullopt,
                       std::optional<std::int64_t> time = std::nullopt) {
    webapi::Quote q;
    q.type = type;
    q.scaled_price = scaled_price;
    q.indicators = std::move(indicators);
    if (volume) q.volume.emplace().significand = *volume;
    q.quote_utc_time = time;
    return q;
}

// The snapshot flag is set only when asked for, so an update carries no flag at all instead of an
// explicit false.
webapi::RealTimeMarketData message_of(std::vector<webapi::Quote> quotes, bool snapshot = false) {
    webapi::RealTimeMarketData m;
    m.contract_id = 1;
    m.quotes = std::move(quotes);
    if (snapshot) m.is_snapshot = true;
    return m;
}

// Snapped to the scale's own step unless told otherwise, so prices compare exactly.
MarketDataPrice mapped(const webapi::RealTimeMarketData& m, double scale = 0.01, double tick = 0.01,
                       std::optional<std::int64_t> base = std::nullopt,
                       MarketDataPrice start = {}) {
    // The mapping merges into the record it is given. As start is a copy, the caller's record
    // stays as it was, and passing one in shows which of its fields a message keeps, replaces or
    // clears.
    map_cqg_real_time_market_data(start, m, scale, tick, base);
    return start;
}

TEST(CqgMarketDataMapping, QuotesValuesAndTimesMergeIntoThePriceRecord) {
    // 12346 units of 0.01 are 123.46, or 2469.2 ticks of 0.05; the nearest whole tick is 2469,
    // which is 123.45.
    EXPECT_EQ(mapped(message_of({quote_of(0, 12346)}), 0.01, 0.05).last_price, 123.45);
    // A tick of 0 turns snapping off, so the price is the plain product and is compared with a
    // tolerance of a few float steps.
    EXPECT_DOUBLE_EQ(mapped(message_of({quote_of(0, 12346)}), 0.01, 0).last_price, 123.46);
    {
        webapi::RealTimeMarketData m = message_of({quote_of(1, 1000, {}, 3), quote_of(2, 1001)});
        // The scale in the message wins over the one passed in: 1000 units give 1.0, where the
        // argument 0.01 would give 10.0.
        m.correct_price_scale = 0.001;
        const MarketDataPrice p = mapped(m, 0.01, 0.001);
        EXPECT_EQ(p.bid_price, 1.0);
        EXPECT_EQ(p.bid_volume, 3U);
        EXPECT_EQ(p.offer_price, 1.001);
        EXPECT_EQ(p.offer_volume, std::nullopt) << "a best ask without volume";
    }
    {
        // Quotes apply in input order. The first trade sets open, high and low through its
        // indicators; the second, with indicator 11, sets the close and replaces the last price.
        // Its missing volume also clears the 7 of the first, so a volume is never shown beside a
        // price it did not trade at.
        const MarketDataPrice p =
            mapped(message_of({quote_of(0, 500, {1, 2, 3}, 7), quote_of(0, 400, {11})}));
        EXPECT_EQ(p.open, 5.0);
        EXPECT_EQ(p.high, 5.0);
        EXPECT_EQ(p.low, 5.0);
        EXPECT_EQ(p.close, 4.0);
        EXPECT_EQ(p.last_price, 4.0);
        EXPECT_TRUE(p.last_price_available);
        EXPECT_EQ(p.last_vol, std::nullopt) << "the second trade had no volume";
    }
    {
        // Indicator 5 sends a settlement to the previous day's field, and without it the same type
        // sets the current one. The change is measured from the previous settlement, 3.2 - 3.0 =
        // 0.2, not from the current 3.1.
        const MarketDataPrice p =
            mapped(message_of({quote_of(5, 300, {5}), quote_of(5, 310), quote_of(0, 320)}));
        EXPECT_EQ(p.prev_settlement, 3.0);
        EXPECT_EQ(p.settlement, 3.1);
        EXPECT_DOUBLE_EQ(p.change, 0.2);
    }
    {
        // A snapshot without quotes clears the book, keeps the last price; no settlement: change 0.
        MarketDataPrice start;
        start.last_price = 9.5;
        start.last_price_available = true;
        start.change = 1.5;
        start.bid_price = 9.0;
        start.prev_settlement = 8.0;
        start.high = 10.0;
        start.limit_up = 12.0;
        start.volume = 40;
        start.timestamp = "2024-01-01T00:00:00Z";
        start.instrument_status = true;
        start.trading_day = "20240101";
        const MarketDataPrice p = mapped(message_of({}, true), 0.01, 0.0, std::nullopt, start);
        // The whole record is compared, so each field that start filled and that is not repeated
        // here, such as the bid, the limit and the timestamp, must be back at its default after
        // the snapshot.
        MarketDataPrice want;
        want.last_price = 9.5;
        want.last_price_available = true;
        want.volume_available = false;
        EXPECT_EQ(p, want) << "the trading day is set from the message on every update";
    }
    {
        webapi::RealTimeMarketData m = message_of({});
        // Adding to the list may move its elements, so yesterday is filled in completely before
        // today is added. Nothing is added after today, which is why that reference can still be
        // changed at the end of the block.
        webapi::MarketValues& yesterday = m.market_values.emplace_back();
        yesterday.day_index = -1;
        yesterday.scaled_open_price = 1;
        yesterday.scaled_last_trade_price = 1;
        yesterday.total_volume.emplace().significand = 1;
        yesterday.trade_date = 20240101;
        webapi::MarketValues& today = m.market_values.emplace_back();
        today.scaled_high_price = 900;
        today.scaled_close_price = 700;
        today.scaled_last_trade_price = 800;
        // 15 with exponent -1 is 1.5, which rounds up to the volume 2 expected below.
        today.total_volume.emplace().significand = 15;
        today.total_volume->exponent = -1;
        today.open_interest.emplace().significand = -1;
        today.trade_date = 20240102;
        MarketDataPrice p = mapped(m);
        EXPECT_EQ(p.open, std::nullopt) << "day -1 is ignored";
        EXPECT_EQ(p.high, 9.0);
        EXPECT_EQ(p.close, 7.0);
        EXPECT_EQ(p.last_price, 8.0) << "the last trade price wins over the close";
        EXPECT_EQ(p.volume, 2U);
        EXPECT_TRUE(p.volume_available);
        EXPECT_EQ(p.open_interest, std::nullopt) << "a negative decimal does not convert";
        EXPECT_EQ(p.trading_day, "20240102");
        // Three prices now compete for the last price: 850 without settlement beats the last trade
        // at 800, which in turn beats the close at 700.
        today.scaled_last_price_no_settlement = 850;
        EXPECT_EQ(mapped(m).last_price, 8.5) << "the last price without settlement wins";
    }
    {
        // Quote times: the largest of quotes and corrections, against the base time.
        webapi::RealTimeMarketData m = message_of({quote_of(1, 1, {}, 1, 1500)});
        // The correction is later than the quote, 2000 against 1500, so it decides the timestamp:
        // the base is 22:13:20 and 2000 ms make it 22:13:22. Its price of 99999 must not reach the
        // record.
        m.corrections.push_back(quote_of(0, 99999, {}, std::nullopt, 2000));
        const MarketDataPrice p = mapped(m, 0.01, 0.0, 1'700'000'000'000);
        EXPECT_EQ(p.timestamp, "2023-11-14T22:13:22Z");
        EXPECT_EQ(p.last_price, 0.0) << "corrections change no price";
        EXPECT_EQ(mapped(message_of({quote_of(1, 1, {}, 1, 2250)}), 0.01, 0.0, 1'700'000'000'000)
                      .timestamp,
                  "2023-11-14T22:13:22.25Z");
        // Without a base time the size of the number decides its unit: about 1.7 billion is read
        // as seconds, and a thousand times that as milliseconds.
        EXPECT_EQ(mapped(message_of({quote_of(1, 1, {}, 1, 1'700'000'002)})).timestamp,
                  "2023-11-14T22:13:22Z")
            << "seconds without base time";
        EXPECT_EQ(mapped(message_of({quote_of(1, 1, {}, 1, 1'700'000'002'250)})).timestamp,
                  "2023-11-14T22:13:22.25Z")
            << "milliseconds without base time";
        // A preset text tells a skipped time from a cleared one: a quote time that cannot be used
        // must leave the earlier timestamp alone.
        MarketDataPrice kept;
        kept.timestamp = "kept";
        // 1999-12-31T23:59:59Z and 2101-01-01T00:00:00Z.
        for (const std::int64_t seconds : {946'684'799LL, 4'133'980'800LL}) {
            EXPECT_EQ(mapped(message_of({quote_of(1, 1, {}, 1, seconds * 1000)}), 0.01, 0.0,
                             std::nullopt, kept)
                          .timestamp,
                      "kept");
        }
        // The largest 64-bit base plus 1 does not fit, so the sum has to be checked before it is
        // used as a time.
        EXPECT_EQ(mapped(message_of({quote_of(1, 1, {}, 1, 1)}), 0.01, 0.0,
                         std::numeric_limits<std::int64_t>::max(), kept)
                      .timestamp,
                  "kept")
            << "an overflow skips the update";
    }
    {
        webapi::RealTimeMarketData m = message_of({});
        // There are four outcomes: state 2 is true, 3 is false, a trading state without an
        // exchange state clears the status to nullopt, and a message without market state leaves
        // it as it was.
        m.market_state.emplace().trading_state.emplace().exchange_state = 2;
        EXPECT_EQ(mapped(m).instrument_status, true);
        m.market_state->trading_state->exchange_state = 3;
        EXPECT_EQ(mapped(m).instrument_status, false);
        m.market_state->trading_state->exchange_state.reset();
        MarketDataPrice open;
        open.instrument_status = true;
        EXPECT_EQ(mapped(m, 0.01, 0.0, std::nullopt, open).instrument_status, std::nullopt);
        EXPECT_EQ(mapped(message_of({}), 0.01, 0.0, std::nullopt, open).instrument_status, true)
            << "no market state: kept";
    }
}

TEST(CqgMarketDataMapping, DepthRecordsAndTheirIds) {
    // The ids run through the whole test, and each record expects the number left by the one
    // before, so the calls cannot be reordered.
    CqgIncrementalPriceIds ids;
    const CqgDepthSubscription sub{"CME\\ES\\202512", 0.01, 0.25};

    // A trade and a best bid are no depth levels. The update therefore gives no record and must
    // not use up an id, or readers following the numbers would see a gap.
    webapi::RealTimeMarketData update = message_of({quote_of(0, 5), quote_of(1, 5)});
    EXPECT_EQ(build_cqg_dom_price(sub, update, ids), std::nullopt);
    EXPECT_TRUE(ids.empty()) << "no level: no id used";

    // An empty snapshot, unlike an empty update, does give a record, because it states that the
    // book has no levels. It takes the first id, 1, after 0.
    const auto snapshot = build_cqg_dom_price(sub, message_of({}, true), ids);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->contract_id, "CME\\ES\\202512");
    EXPECT_TRUE(snapshot->bid_dom.empty() && snapshot->offer_dom.empty());
    EXPECT_EQ(snapshot->last_incremental_price_id, 0U);
    EXPECT_EQ(snapshot->incremental_price_id, 1U);

    // With ticks of 0.25, 100.10 is 400.4 ticks and snaps to 100.0, where 100.00 already lies, so
    // two bid levels share a price. 100.30 is 401.2 ticks and snaps to 100.25. The ask at 100.50
    // has neither a volume nor indicator 8 and is left out.
    update = message_of({quote_of(3, 10010, {}, 4), quote_of(4, 10030, {8}), quote_of(4, 10050),
                         quote_of(3, 10000, {}, 2)});
    // Corrections do count as levels in the depth, after the quotes, although they change no price
    // in the price record.
    update.corrections.push_back(quote_of(4, 10100, {}, 6));
    update.correct_price_scale = 0.01;
    const auto levels = build_cqg_dom_price(sub, update, ids);
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->bid_dom, (std::vector<MarketDataDomLevel>{{4, 100.0}, {2, 100.0}}))
        << "snapped to 0.25, in input order, not merged";
    EXPECT_EQ(levels->offer_dom, (std::vector<MarketDataDomLevel>{{0, 100.25}, {6, 101.0}}))
        << "indicator 8 is volume 0; no volume and no 8 gives no level";
    EXPECT_EQ(levels->last_incremental_price_id, 1U);
    EXPECT_EQ(levels->incremental_price_id, 2U);

    // At the largest value the id stays where it is; wrapping to 0 would look like the start of a
    // new sequence.
    ids[std::string(sub.key)] = std::numeric_limits<std::uint64_t>::max();
    const auto held = build_cqg_dom_price(sub, update, ids);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->incremental_price_id, std::numeric_limits<std::uint64_t>::max());

    update.correct_price_scale = 0.001;
    // This function sees one quote and not its message, so the scale is passed by hand: 10010
    // units of 0.001 are 10.01.
    EXPECT_EQ(map_cqg_dom_quote(update.quotes[0], 0.001, 0.001),
              (CqgDomQuote{CqgDomSide::bid, 4, 10.01}));
    EXPECT_EQ(map_cqg_dom_quote(quote_of(5, 1, {}, 1), 0.01, 0.01), std::nullopt);
}

TEST(CqgMarketDataMapping, DecimalsDatesAndCandidates) {
    const auto decimal = [](std::int64_t significand, std::int32_t exponent) {
        webapi::Decimal d;
        d.significand = significand;
        d.exponent = exponent;
        return cqg_decimal_to_u64(d);
    };
    // Halves round up, not to the even neighbour: 1.5 gives 2 and 2.5 gives 3.
    EXPECT_EQ(decimal(15, -1), 2U);
    EXPECT_EQ(decimal(25, -1), 3U);
    EXPECT_EQ(decimal(-1, 0), std::nullopt);
    EXPECT_EQ(decimal(5, 2), 500U);
    // The unsigned 64-bit limit is about 18.4 times 10 to the 18th, so 18 with exponent 18 fits
    // while 19 does not, and a value above the limit gives nullopt instead of a wrapped number. 10
    // to the 19th fits although it is beyond the signed range.
    EXPECT_EQ(decimal(1, 20), std::nullopt);
    EXPECT_EQ(decimal(18, 18), 18'000'000'000'000'000'000U);
    EXPECT_EQ(decimal(19, 18), std::nullopt);
    EXPECT_EQ(decimal(1, 19), 10'000'000'000'000'000'000U);
    // The exponent is bounded on its own: 64 is refused even though the value would be 0. On the
    // negative side there is no such refusal, and a tiny value rounds to 0.
    EXPECT_EQ(decimal(0, 64), std::nullopt);
    EXPECT_EQ(decimal(7, -400), 0U);
    EXPECT_EQ(cqg_decimal_to_u64(webapi::Decimal{}), 0U);
    EXPECT_EQ(cqg_trade_date_text(20251219), "20251219");
    EXPECT_EQ(cqg_trade_date_text(0), std::nullopt);
    EXPECT_EQ(cqg_trade_date_text(-5), std::nullopt);

    using Texts = std::vector<std::string>;
    // The order of the candidates is part of the result, from the longest form with the exchange
    // to the F.US. form. For 202512 the month also appears as 2512 and as Z25, but month 13 has no
    // letter, so those forms drop out. Parts are trimmed and raised to upper case, and empty ones
    // are skipped. The last code's month part is six bytes long like a YYYYMM but holds no digits,
    // so it is never shortened.
    const std::pair<std::string, Texts> cases[] = {
        {"CME\\ES\\202512",
         {"CMEES202512", "CMEES2512", "ES202512", "ES2512", "ESZ25", "F.US.ESZ25"}},
        {" cme \\ es \\ z25 ", {"CMEESZ25", "ESZ25", "F.US.ESZ25"}},
        {"\\ES\\202513", {"ES202513", "ES2513"}},
        {"CME\\ES", {"CMEES"}},
        {"CME", {"CME"}},
        {"", {}},
        {"\\\\ \\", {}},
        {"CME\\ES\\\xC3\xA9\xC3\xA9\xC3\xA9",
         {"CMEES\xC3\xA9\xC3\xA9\xC3\xA9", "ES\xC3\xA9\xC3\xA9\xC3\xA9"}},
    };
    for (const auto& [code, want] : cases)
        EXPECT_EQ(build_cqg_symbol_candidates(code), want) << code;
}

// One snapshot and one update as the server writes them, decoded by the codec and mapped.
TEST(CqgMarketDataMapping, DecodedFramesMapEndToEnd) {
    // ServerMsg.real_time_market_data twice, contract 5. The snapshot: a trade at 12346 of 2 at
    // quote time 1500, a bid level at 12300 of 1, today's values (yesterday's settlement 12000,
    // trade date 20251219), the quotes' trade date and the scale 0.01. The update: a trade at
    // 12350 at 2000, the best ask at 12360 of 3, an ask level at 12375 cleared (indicator 8) and
    // the exchange state 2.
    const std::vector<int> values = {
        0x4A, 0x3C, 0x08, 0x05, 0x18, 0x01, 0x12, 0x0D, 0x08, 0x00, 0x10, 0xB8, 0x17, 0x18,
        0xF4, 0xC0, 0x01, 0x5A, 0x02, 0x08, 0x04, 0x12, 0x0A, 0x08, 0x03, 0x18, 0x98, 0xC0,
        0x01, 0x5A, 0x02, 0x08, 0x02, 0x2A, 0x0B, 0x28, 0xC0, 0xBB, 0x01, 0x48, 0x00, 0x70,
        0xA6, 0x89, 0xA8, 0x13, 0x90, 0x01, 0xA6, 0x89, 0xA8, 0x13, 0x99, 0x01, 0x7B, 0x14,
        0xAE, 0x47, 0xE1, 0x7A, 0x84, 0x3F, 0x4A, 0x2A, 0x08, 0x05, 0x12, 0x09, 0x08, 0x00,
        0x10, 0xA0, 0x1F, 0x18, 0xFC, 0xC0, 0x01, 0x12, 0x0A, 0x08, 0x02, 0x18, 0x90, 0xC1,
        0x01, 0x5A, 0x02, 0x08, 0x06, 0x12, 0x08, 0x08, 0x04, 0x18, 0xAE, 0xC1, 0x01, 0x28,
        0x08, 0x8A, 0x01, 0x04, 0x0A, 0x02, 0x08, 0x02};
    std::vector<std::byte> frame;
    for (const int v : values) frame.push_back(static_cast<std::byte>(v));
    const auto decoded = webapi::decode_cqg_server_msg(frame);
    // Stops the test here when decoding fails, since the lines below read the decoded value.
    ASSERT_TRUE(decoded) << decoded.error().render();
    ASSERT_EQ(decoded->real_time_market_data.size(), 2U);

    MarketDataPrice price;
    CqgIncrementalPriceIds ids;
    const CqgDepthSubscription sub{"CME\\ES\\202512", 0.01, 0.25};
    std::vector<MarketDataDomPrice> depth;
    // Both messages merge into the same record and the same ids, snapshot first, so the update is
    // tested on top of what the snapshot left behind.
    for (const webapi::RealTimeMarketData& m : decoded->real_time_market_data) {
        map_cqg_real_time_market_data(price, m, 0.01, 0.25, 1'700'000'000'000);
        if (auto record = build_cqg_dom_price(sub, m, ids)) depth.push_back(std::move(*record));
    }

    // The trades at 123.46 and 123.50 and the ask at 123.60 are all nearest to 494 ticks of 0.25,
    // which is 123.5. The change is 123.5 - 120.0 = 3.5, with the settlement kept from the
    // snapshot. The volume of 2 from the first trade is gone because the second trade has none.
    MarketDataPrice want;
    want.last_price = 123.5;
    want.last_price_available = true;
    want.change = 3.5;
    want.volume_available = false;
    want.offer_price = 123.5;
    want.offer_volume = 3;
    want.prev_settlement = 120.0;
    want.timestamp = "2023-11-14T22:13:22Z";
    want.instrument_status = true;
    EXPECT_EQ(price, want) << "the update carries no trade date, so the trading day is cleared";

    ASSERT_EQ(depth.size(), 2U);
    EXPECT_EQ(depth[0].bid_dom, (std::vector<MarketDataDomLevel>{{1, 123.0}}));
    EXPECT_EQ(depth[0].last_incremental_price_id, 0U);
    EXPECT_EQ(depth[1].offer_dom, (std::vector<MarketDataDomLevel>{{0, 123.75}}));
    EXPECT_EQ(depth[1].last_incremental_price_id, 1U);
    EXPECT_EQ(depth[1].incremental_price_id, 2U);
}

// A quote is a whole number of the contract's units, and the price it maps to is what a trader
// sends back (Join Bid, a click on the ladder): every price a quote snaps to, in the price record
// and in the depth, is taken by the order's exact price reading as the whole number of ticks it
// was snapped to. For each scale and tick, windows of consecutive units of either sign at every
// power of ten up to the largest price whose ticks a float still tells apart.
TEST(CqgMarketDataMapping, EverySnappedQuoteIsTakenBackAsAnOrderPrice) {
    // units_per_tick repeats tick / scale as a whole number, for example 0.25 / 0.01 = 25, so that
    // the expected result is worked out without floats. A new row must keep the two in step.
    struct Contract {
        const char* name;
        double scale;
        double tick;
        std::int64_t units_per_tick;
        double largest;  // price
    };
    const Contract contracts[] = {
        {"0.01, tick 0.01", 0.01, 0.01, 1, 1e12},
        {"0.01, tick 0.25", 0.01, 0.25, 25, 1e12},
        {"0.00001, tick 0.00001", 0.00001, 0.00001, 1, 1e9},
        {"0.00001, tick 0.00005", 0.00001, 0.00005, 5, 1e9},
        {"0.00001, tick 0.01", 0.00001, 0.01, 1000, 1e9},
        {"0.00005, tick 0.00005", 0.00005, 0.00005, 1, 1e9},
        {"0.00005, tick 0.25", 0.00005, 0.25, 5000, 1e9},
        {"1/128, tick 1/128", 1.0 / 128, 1.0 / 128, 1, 1e9},
        {"1/128, tick 0.25", 1.0 / 128, 0.25, 32, 1e9},
        {"0.25, tick 0.25", 0.25, 0.25, 1, 1e12},
    };
    constexpr std::int64_t kWindow = 300;
    for (const Contract& c : contracts) {
        std::string refused;
        std::size_t refusals = 0;
        // Failures are collected, not asserted one by one: a contract makes thousands of checks,
        // so all are counted but only the first three are described.
        const auto check = [&](std::int64_t scaled, double price, const char* where) {
            // The whole number of ticks nearest the quote (halves away from zero), in units.
            const std::int64_t magnitude =
                (std::abs(scaled) + c.units_per_tick / 2) / c.units_per_tick * c.units_per_tick;
            const std::int64_t want = scaled < 0 ? -magnitude : magnitude;
            const auto taken = services::session::scale_cqg_price(price, c.scale, c.tick);
            if (taken && *taken == want) return;
            if (++refusals <= 3)
                refused += fmt::format(
                    "{} {} as {}: {}; ", where, scaled, price,
                    taken ? std::to_string(*taken) : taken.error().error_key.value_or(""));
        };
        for (double magnitude = 1; magnitude <= c.largest; magnitude *= 10) {
            // The cast cuts towards zero and may start the window a unit early, which does no harm
            // because the window only has to lie near this price.
            const auto first = static_cast<std::int64_t>(magnitude / c.scale);
            for (const std::int64_t sign : {1, -1}) {
                for (std::int64_t i = 0; i < kWindow; ++i) {
                    const std::int64_t scaled = sign * (first + i);
                    const MarketDataPrice p =
                        mapped(message_of({quote_of(0, scaled)}), c.scale, c.tick);
                    check(scaled, p.last_price, "trade");
                    // The volume of 1 is needed here, since a level quote with neither a volume
                    // nor indicator 8 maps to nothing.
                    const auto level =
                        map_cqg_dom_quote(quote_of(3, scaled, {}, 1), c.scale, c.tick);
                    ASSERT_TRUE(level);
                    check(scaled, level->price, "depth");
                }
            }
        }
        EXPECT_EQ(refusals, 0U) << c.name << ": " << refused;
    }
}

}  // namespace
}  // namespace tessaro::adapters::cqg::domain::marketdata
