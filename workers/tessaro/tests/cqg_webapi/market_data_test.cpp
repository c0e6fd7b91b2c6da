// Real-time market data as the server sends it: each frame of the tables decodes to exactly the
// updates beside it, or the whole frame fails with the exact text and (message, field) path the
// user is shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::delimited;
using test_frames::frame;
using test_frames::repeat;

// A ServerMsg holding the given updates in its real_time_market_data list.
Bytes updates_frame(std::initializer_list<Bytes> updates) {
    Bytes out;
    for (const Bytes& u : updates) {
        // 0x4A is field 9 with wire type 2 (9 << 3 | 2 = 74). Every update gets its own key and
        // length, so several updates make a repeated field in the order given.
        const Bytes field = delimited({0x4A}, u);
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

// The rest of the message keeps its defaults, so comparing with it also proves that decoding set
// nothing else.
ServerMsg with_updates(std::vector<RealTimeMarketData> updates) {
    ServerMsg m;
    m.real_time_market_data = std::move(updates);
    return m;
}

// The price is given as its real value, while the wire holds it zigzag encoded: 100 travels as 200
// (C8 01) and -100 as 199 (C7 01). A type of 0 also stands for a quote whose type was not sent.
Quote quote(std::uint32_t type, std::int64_t scaled_price) {
    Quote q;
    q.type = type;
    q.scaled_price = scaled_price;
    return q;
}

// The bytes are a whole ServerMsg frame, outer key included, and the expected message is compared
// in full. The name appears only in the trace of a failure.
struct MarketDataCase {
    std::string name;
    Bytes bytes;
    ServerMsg expected;
};

// One well-formed occurrence of each skippable wire type for field `number` (keys below 128 only).
std::vector<std::pair<std::string, Bytes>> unknown_field_forms(int number) {
    // The low three bits of a key are the wire type. Number 15 is the highest that fits in one
    // byte: 15 << 3 | 5 is 125, while 16 << 3 is 128 and would need a second byte.
    const int key = number << 3;
    // The payloads make careless skipping show: FF FE is not UTF-8, so it must not be checked as
    // text, and the group holds two fields of its own that have to be walked before its end key,
    // which repeats the field number.
    return {
        {"varint", frame({key | 0, 0x96, 0x01})},
        {"64-bit", frame({key | 1, repeat(0xAB, 8)})},
        {"length-delimited", frame({key | 2, 0x02, 0xFF, 0xFE})},
        {"32-bit", frame({key | 5, repeat(0xCD, 4)})},
        {"group", frame({key | 3, 0x08, 0x01, 0x12, 0x00, key | 4})},
    };
}

std::vector<MarketDataCase> market_data_cases() {
    std::vector<MarketDataCase> cases;
    {
        // The quote carries only its time (10 06, zigzag 3) and the market values only the last
        // price (20 0A, zigzag 5). The quote's type and price are never sent and compare equal to
        // their defaults.
        RealTimeMarketData u;
        u.quotes.emplace_back().quote_utc_time = 3;
        MarketValues& v = u.market_values.emplace_back();
        v.scaled_last_price = 5;
        cases.push_back({"required fields missing hold 0",
                         updates_frame({frame({0x12, 0x02, 0x10, 0x06, 0x2A, 0x02, 0x20, 0x0A})}),
                         with_updates({u})});
    }
    // The inner braces are one empty update, which gives the frame 4A 00. Without them the list
    // would hold no updates at all.
    cases.push_back({"an empty update is appended with every field absent", updates_frame({{}}),
                     with_updates({RealTimeMarketData{}})});
    // Numbers 8 to 15 lie between corrections (7, key 3A) and detailed_dom (16, key 82 01), and
    // the update knows none of them. The skipped field comes last, so the skip has to end exactly
    // at the update's length.
    for (int number = 8; number <= 15; ++number) {
        for (const auto& [form, bytes] : unknown_field_forms(number)) {
            RealTimeMarketData u;
            u.contract_id = 7;
            cases.push_back({"update field " + std::to_string(number) + " skipped as " + form,
                             updates_frame({frame({0x08, 0x07, bytes})}), with_updates({u})});
        }
    }
    // In a depth order, 4 and 6 are the gaps around scaled_volume, which is field 5 (key 28).
    for (const int number : {4, 6}) {
        for (const auto& [form, bytes] : unknown_field_forms(number)) {
            RealTimeMarketData u;
            DetailedDomOrder& order =
                u.detailed_dom.emplace().price_levels.emplace_back().orders.emplace_back();
            order.detailed_dom_order_id = "o";
            order.scaled_volume = 3;
            // The unknown field stands between two known ones, so a skip that is a byte too short
            // or too long loses the scaled_volume after it.
            const Bytes order_bytes = frame({0x0A, 0x01, "o", bytes, 0x28, 0x03});
            cases.push_back({"depth order field " + std::to_string(number) + " skipped as " + form,
                             updates_frame({delimited(
                                 {0x82, 0x01}, delimited({0x22}, delimited({0x22}, order_bytes)))}),
                             with_updates({u})});
        }
    }
    {
        RealTimeMarketData u;
        u.contract_id = 1;
        // On the wire the correction stands between the two quotes. C6 01 is 198, which is zigzag
        // for 99.
        u.quotes = {quote(1, 100), quote(2, -100)};
        u.corrections = {quote(3, 99)};
        cases.push_back(
            {"quotes and corrections kept apart, each in wire order",
             updates_frame({frame({0x08, 0x01, 0x12, 0x05, 0x08, 0x01, 0x18, 0xC8, 0x01,  //
                                   0x3A, 0x05, 0x08, 0x03, 0x18, 0xC6, 0x01,              //
                                   0x12, 0x05, 0x08, 0x02, 0x18, 0xC7, 0x01})}),
             with_updates({u})});
    }
    {
        RealTimeMarketData u;
        Quote& q = u.quotes.emplace_back();
        // The first three come from one packed run of four bytes (01, AC 02, 02), where AC 02 is
        // 44 + 2 * 128 = 300. The 4 follows under its own unpacked key 28.
        q.indicators = {1, 300, 2, 4};
        cases.push_back(
            {"indicators packed then unpacked, in wire order",
             updates_frame({frame({0x12, 0x08, 0x2A, 0x04, 0x01, 0xAC, 0x02, 0x02, 0x28, 0x04})}),
             with_updates({u})});
    }
    {
        RealTimeMarketData u;
        DetailedDom& dom = u.detailed_dom.emplace();
        // Only the first occurrence sends this flag, and it has to survive the second. is_stale is
        // sent as true and then as false, so the later value wins.
        dom.is_detailed_dom_complete = true;
        dom.is_stale = false;
        dom.is_snapshot = true;
        dom.price_levels.emplace_back().scaled_price = 10;
        DetailedDomAtPrice& second = dom.price_levels.emplace_back();
        second.scaled_price = 12;
        second.side = 2;
        cases.push_back(
            {"detailed_dom twice merges: levels of both, the later flags",
             updates_frame({frame(
                 {0x82, 0x01, 0x08, 0x08, 0x01, 0x10, 0x01, 0x22, 0x02, 0x08, 0x14,  //
                  0x82, 0x01, 0x0A, 0x10, 0x00, 0x18, 0x01, 0x22, 0x04, 0x08, 0x18, 0x10, 0x02})}),
             with_updates({u})});
    }
    {
        RealTimeMarketData u;
        u.is_snapshot = true;
        // The varint holds 0x589ABCDEF, which is 35 bits long. The leading 5 is cut off without an
        // error.
        u.contract_id = 0x89ABCDEFU;
        cases.push_back({"is_snapshot varint 2 is true; contract_id keeps its low 32 bits",
                         updates_frame({frame({0x18, 0x02, 0x08, 0xEF, 0x9B, 0xAF, 0xCD, 0x58})}),
                         with_updates({u})});
    }
    {
        RealTimeMarketData u;
        // Two entries are expected because market_values is repeated: a second occurrence appends,
        // unlike detailed_dom, which merges.
        u.market_values.emplace_back().day_index = -1;
        u.market_values.emplace_back().day_index = 1;
        cases.push_back({"day_index is zigzag: 1 is -1, 2 is 1",
                         updates_frame({frame({0x2A, 0x02, 0x48, 0x01, 0x2A, 0x02, 0x48, 0x02})}),
                         with_updates({u})});
    }
    {
        // Prices and the scale travel as received; nothing here multiplies them.
        RealTimeMarketData first;
        first.contract_id = 1;
        // The eight bytes are a little-endian double, 0x3FD0000000000000, which is 0.25. The
        // quote's price stays 3 and does not become 0.75.
        first.correct_price_scale = 0.25;
        first.quotes.push_back(quote(0, 3));
        // The second update sends no scale and no quotes, so nothing from the first may carry over
        // into it.
        RealTimeMarketData second;
        second.contract_id = 2;
        cases.push_back({"two updates in one frame, price and scale unchanged",
                         updates_frame({frame({0x08, 0x01, 0x99, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0xD0, 0x3F, 0x12, 0x02, 0x18, 0x06}),
                                        frame({0x08, 0x02})}),
                         with_updates({first, second})});
    }
    {
        // The outer key and length are spelled out here instead of coming from updates_frame: 0x26
        // is the 38 bytes that follow. Adding or removing a byte means correcting the length of
        // each message around it.
        RealTimeMarketData u;
        u.contract_id = 42;
        u.is_snapshot = true;
        u.quotes.push_back(quote(0, 100));
        u.quotes.back().scaled_volume = 5;
        MarketValues& v = u.market_values.emplace_back();
        v.scaled_last_price = 100;
        // The trade date is zigzag too (70 02). The day_index before it is sent as 0 (48 00) and
        // is not set here, because a sent 0 equals the default.
        v.trade_date = 1;
        Decimal& volume = v.total_volume.emplace();
        volume.significand = 10;
        volume.exponent = 0;
        TradingState& state = u.market_state.emplace().trading_state.emplace();
        state.exchange_state = 1;
        state.allow_place_order = true;
        cases.push_back({"a snapshot, written whole",
                         frame({0x4A, 0x26, 0x08, 0x2A, 0x18, 0x01,                    //
                                0x12, 0x07, 0x08, 0x00, 0x18, 0xC8, 0x01, 0x20, 0x05,  //
                                0x2A, 0x0E, 0x20, 0xC8, 0x01, 0x48, 0x00, 0x70, 0x02,  //
                                0xAA, 0x01, 0x04, 0x08, 0x14, 0x10, 0x00,              //
                                0x8A, 0x01, 0x06, 0x0A, 0x04, 0x08, 0x01, 0x10, 0x01}),
                         with_updates({u})});
    }
    {
        // Four lengths nest here: 0x1E for the update, 0x19 for the depth, 0x13 for the level and
        // 0x0C for the order. A change inside the order alters all four.
        RealTimeMarketData u;
        u.contract_id = 42;
        DetailedDom& dom = u.detailed_dom.emplace();
        dom.is_detailed_dom_complete = true;
        dom.is_snapshot = true;
        DetailedDomAtPrice& level = dom.price_levels.emplace_back();
        level.scaled_price = 100;
        level.side = 1;
        DetailedDomOrder& order = level.orders.emplace_back();
        order.detailed_dom_order_id = "o1";
        order.operation = 1;
        // The two volumes are encoded differently: scaled_volume is a plain varint, so 10 is 0A,
        // while the significand is zigzag, so 10 is 14.
        order.scaled_volume = 10;
        order.volume.emplace().significand = 10;
        cases.push_back(
            {"a depth update, written whole",
             frame({0x4A, 0x1E, 0x08, 0x2A, 0x82, 0x01, 0x19, 0x08, 0x01, 0x18, 0x01,  //
                    0x22, 0x13, 0x08, 0xC8, 0x01, 0x10, 0x01,                          //
                    0x22, 0x0C, 0x0A, 0x02, "o1", 0x10, 0x01, 0x28, 0x0A, 0x3A, 0x02, 0x08, 0x14}),
             with_updates({u})});
    }
    return cases;
}

TEST(CqgWebapiMarketData, FramesDecodeToTheirUpdates) {
    for (const MarketDataCase& c : market_data_cases()) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_cqg_server_msg(c.bytes);
        // This has to be an ASSERT, since a failed result holds no message to dereference. It also
        // ends the loop, so later cases do not run, while a mere mismatch below lets them go on.
        ASSERT_TRUE(decoded) << decoded.error().render();
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(CqgWebapiMarketData, AMalformedFieldFailsTheWholeFrameWithItsPath) {
    // This update already has its outer key and length, so it is joined to the bad one with frame.
    // Passing it to updates_frame would wrap it twice.
    const Bytes good_update = delimited({0x4A}, frame({0x08, 0x01, 0x12, 0x02, 0x18, 0x02}));
    // The paths read from the innermost field outwards to ServerMsg. Nine FF bytes fill 63 bits,
    // so the tenth byte may add only one more, and 02 is too large. C3 28 is not UTF-8 because 28
    // cannot continue a character. Key 0F asks for wire type 7, which does not exist.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {updates_frame({frame({0x98, 0x01, 0x01})}),
         "RealTimeMarketData.correct_price_scale: ServerMsg.real_time_market_data: invalid wire "
         "type: Varint (expected SixtyFourBit)"},
        {updates_frame({frame({0x82, 0x01, 0x08, 0x22, 0x06, 0x22, 0x04, 0x0A, 0x02, 0xC3, 0x28})}),
         "DetailedDomOrder.detailed_dom_order_id: DetailedDomAtPrice.orders: "
         "DetailedDom.price_levels: "
         "RealTimeMarketData.detailed_dom: ServerMsg.real_time_market_data: invalid string value: "
         "data "
         "is not UTF-8 encoded"},
        {updates_frame({frame({0x12, 0x02, 0x0A, 0x00})}),
         "Quote.r#type: RealTimeMarketData.quotes: ServerMsg.real_time_market_data: invalid wire "
         "type: "
         "LengthDelimited (expected Varint)"},
        {updates_frame({frame({0x2A, 0x0E, 0xAA, 0x01, 0x0B, 0x08, repeat(0xFF, 9), 0x02})}),
         "Decimal.significand: MarketValues.total_volume: RealTimeMarketData.market_values: "
         "ServerMsg.real_time_market_data: invalid varint"},
        {updates_frame({frame({0x3A, 0x03, 0x2A, 0x02, 0x01})}),
         "Quote.indicators: RealTimeMarketData.corrections: ServerMsg.real_time_market_data: "
         "buffer "
         "underflow"},
        {updates_frame({frame({0x8A, 0x01, 0x0D, 0x0A, 0x0B, 0x08, repeat(0xFF, 9), 0x02})}),
         "TradingState.exchange_state: MarketState.trading_state: RealTimeMarketData.market_state: "
         "ServerMsg.real_time_market_data: invalid varint"},
        // A bad key inside a nested message carries only the pairs of the fields that hold it.
        {updates_frame({frame({0x32, 0x01, 0x0F})}),
         "RealTimeMarketData.requests_for_quotation: ServerMsg.real_time_market_data: invalid wire "
         "type value: 7"},
        // The good update before the bad one is not delivered either.
        {frame({good_update, updates_frame({frame({0x12, 0x02, 0x30, 0x01})})}),
         "Quote.price_yield: RealTimeMarketData.quotes: ServerMsg.real_time_market_data: invalid "
         "wire "
         "type: Varint (expected SixtyFourBit)"},
    };
    for (const auto& [bytes, error] : cases) {
        // These cases have no names, so the frame's hex identifies the one that failed.
        SCOPED_TRACE(test_frames::hex(bytes));
        const auto decoded = decode_cqg_server_msg(bytes);
        ASSERT_FALSE(decoded);
        // The opening words are the same for every failure, so the table holds only what comes
        // after them.
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
