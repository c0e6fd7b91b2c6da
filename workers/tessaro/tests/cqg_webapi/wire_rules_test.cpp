// The wire rules every message shares, through whole frames: varints, keys, wire types, lengths and
// the skipping of unknown fields. Each frame either decodes to an empty ServerMsg (what it held was
// unknown) or fails with exactly the text the session carries as its error detail.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::decoded_as;
using test_frames::frame;
using test_frames::repeat;

constexpr const char* kDecodes = "";

struct WireRuleCase {
    const char* name;
    Bytes bytes;
    std::string error;  // the rendered error, or kDecodes for an empty ServerMsg
};

std::string prefixed(const std::string& rest) {
    return "failed to decode Protobuf message: " + rest;
}

std::vector<WireRuleCase> wire_rule_cases() {
    const std::string underflow = "buffer underflow";
    return {
        // Varints, as the value of an unknown field 6 (key 0x30).
        {"one byte varint", frame({0x30, 0x01}), kDecodes},
        {"ten byte varint", frame({0x30, repeat(0xFF, 9), 0x01}), kDecodes},
        {"eleven byte varint", frame({0x30, repeat(0xFF, 10), 0x01}), prefixed("invalid varint")},
        {"tenth byte of 2", frame({0x30, repeat(0xFF, 9), 0x02}), prefixed("invalid varint")},
        {"varint cut off", frame({0x30, 0xFF}), prefixed("invalid varint")},
        {"value missing", frame({0x30}), prefixed("invalid varint")},
        // Keys, checked in order: varint, size, wire type, field number.
        {"key cut off", frame({0x80}), prefixed("invalid varint")},
        {"key 0x00", frame({0x00}), prefixed("invalid tag value: 0")},
        {"key 0x0E", frame({0x0E}), prefixed("invalid wire type value: 6")},
        {"key 0x0F", frame({0x0F}), prefixed("invalid wire type value: 7")},
        {"field 0 with wire type 7", frame({0x07}), prefixed("invalid wire type value: 7")},
        {"key above 32 bits", frame({0x80, 0x80, 0x80, 0x80, 0x10}),
         prefixed("invalid key value: 4294967296")},
        {"largest field number", frame({0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}), kDecodes},
        // A known message field with each wrong wire type.
        {"ping as Varint", frame({0xD8, 0x06, 0x00}),
         prefixed("ServerMsg.ping: invalid wire type: Varint (expected LengthDelimited)")},
        {"ping as SixtyFourBit", frame({0xD9, 0x06, repeat(0, 8)}),
         prefixed("ServerMsg.ping: invalid wire type: SixtyFourBit (expected LengthDelimited)")},
        {"ping as StartGroup", frame({0xDB, 0x06, 0xDC, 0x06}),
         prefixed("ServerMsg.ping: invalid wire type: StartGroup (expected LengthDelimited)")},
        {"ping as EndGroup", frame({0xDC, 0x06}),
         prefixed("ServerMsg.ping: invalid wire type: EndGroup (expected LengthDelimited)")},
        {"ping as ThirtyTwoBit", frame({0xDD, 0x06, repeat(0, 4)}),
         prefixed("ServerMsg.ping: invalid wire type: ThirtyTwoBit (expected LengthDelimited)")},
        {"string field as Varint", frame({0xDA, 0x06, 0x02, 0x08, 0x00}),
         prefixed(
             "Ping.token: ServerMsg.ping: invalid wire type: Varint (expected LengthDelimited)")},
        {"sint64 field as LengthDelimited", frame({0xDA, 0x06, 0x02, 0x12, 0x00}),
         prefixed("Ping.ping_utc_time: ServerMsg.ping: invalid wire type: LengthDelimited "
                  "(expected Varint)")},
        {"sint64 value cut off", frame({0xDA, 0x06, 0x02, 0x10, 0x80}),
         prefixed("Ping.ping_utc_time: ServerMsg.ping: invalid varint")},
        // Lengths.
        {"nested length past the end", frame({0xA2, 0x06, 0x05}),
         prefixed("ServerMsg.logon_result: " + underflow)},
        {"nested length cut off", frame({0xA2, 0x06}),
         prefixed("ServerMsg.logon_result: invalid varint")},
        {"string length past the end", frame({0xDA, 0x06, 0x03, 0x0A, 0x05, "a"}),
         prefixed("Ping.token: ServerMsg.ping: " + underflow)},
        {"field runs past its message", frame({0xDA, 0x06, 0x02, 0x0A, 0x03, "abc"}),
         prefixed("ServerMsg.ping: delimited length exceeded")},
        // Unknown fields of every wire type, skipped; groups with what they hold.
        {"skip SixtyFourBit", frame({0x31, repeat(0xAA, 8)}), kDecodes},
        {"skip SixtyFourBit short", frame({0x31, repeat(0xAA, 7)}), prefixed(underflow)},
        {"skip ThirtyTwoBit", frame({0x35, repeat(0xAA, 4)}), kDecodes},
        {"skip ThirtyTwoBit short", frame({0x35, repeat(0xAA, 3)}), prefixed(underflow)},
        {"skip LengthDelimited", frame({0xC2, 0x0C, 0x02, 0xAA, 0xBB}), kDecodes},
        {"skip LengthDelimited short", frame({0x32, 0x05, 0x00}), prefixed(underflow)},
        {"skip group", frame({0x33, 0x08, 0x01, 0x12, 0x01, "x", 0x34}), kDecodes},
        {"skip nested groups", frame({0x33, 0x3B, 0x3D, 0x01, 0x02, 0x03, 0x04, 0x3C, 0x34}),
         kDecodes},
        {"lone end group", frame({0x34}), prefixed("unexpected end group tag")},
        {"mismatched end group", frame({0x33, 0x3C}), prefixed("unexpected end group tag")},
        {"group never ended", frame({0x33, 0x08, 0x01}), prefixed("invalid varint")},
        {"bad key inside a group", frame({0x33, 0x00}), prefixed("invalid tag value: 0")},
    };
}

TEST(CqgWebapiWireRules, FramesDecodeOrFailWithTheirExactText) {
    for (const WireRuleCase& c : wire_rule_cases()) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_cqg_server_msg(c.bytes);
        if (c.error == kDecodes) {
            ASSERT_TRUE(decoded) << decoded.error().render();
            EXPECT_EQ(*decoded, ServerMsg{});
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().render(), c.error);
        }
    }
}

// Context pairs are added on the way out, innermost first, and a root-level error carries none.
TEST(CqgWebapiWireRules, ErrorContextIsInnermostFirst) {
    const auto nested = decode_cqg_server_msg(frame({0xDA, 0x06, 0x03, 0x0A, 0x01, 0xFF}));
    ASSERT_FALSE(nested);
    const std::vector<wire::ContextPair> pairs = {{"Ping", "token"}, {"ServerMsg", "ping"}};
    EXPECT_EQ(nested.error().context, pairs);
    EXPECT_EQ(nested.error().description, "invalid string value: data is not UTF-8 encoded");

    const auto root = decode_cqg_server_msg(frame({0x0E}));
    ASSERT_FALSE(root);
    EXPECT_TRUE(root.error().context.empty());
}

Bytes encoded(const ServerMsg& message) {
    std::vector<std::byte> out;
    EXPECT_TRUE(encode_cqg_server_msg(message, out));
    return out;
}

// Varints of every length come back as written, wherever they sit: inside a list of nested
// messages, and as the last bytes of the frame (fewer than ten bytes left to read).
TEST(CqgWebapiWireRules, VarintsOfEveryLengthKeepTheirValue) {
    const std::vector<std::int64_t> values = {0,
                                              1,
                                              -1,
                                              63,
                                              64,
                                              8191,
                                              8192,
                                              1'767'000'000'000,
                                              std::int64_t{1} << 55U,
                                              std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::min()};
    ServerMsg inside;
    RealTimeMarketData& update = inside.real_time_market_data.emplace_back();
    for (const std::int64_t v : values) {
        Quote& q = update.quotes.emplace_back();
        q.quote_utc_time = v;
        q.scaled_price = v;
        q.scaled_volume = static_cast<std::uint64_t>(v);
    }
    EXPECT_EQ(decoded_as<ServerMsg>(encoded(inside)), inside);
    for (const std::int64_t v : values) {
        ServerMsg last;
        last.ping.emplace().ping_utc_time = v;
        EXPECT_EQ(decoded_as<ServerMsg>(encoded(last)), last) << v;
    }
}

// Lists of nested messages arrive in runs: split by other fields (two frames' bytes joined merge
// into one message), empty, or long. Every element lands once, in order, whatever room each list
// made ahead.
TEST(CqgWebapiWireRules, ListsOfMessagesKeepEveryElementAcrossRuns) {
    const auto updates = [](std::uint32_t first, std::size_t count, std::size_t quotes) {
        ServerMsg m;
        for (std::size_t i = 0; i < count; ++i) {
            RealTimeMarketData& u = m.real_time_market_data.emplace_back();
            u.contract_id = first + static_cast<std::uint32_t>(i);
            for (std::size_t j = 0; j < quotes + i; ++j) {
                Quote& q = u.quotes.emplace_back();
                q.scaled_price = static_cast<std::int64_t>(100 * i + j);
                u.corrections.emplace_back().scaled_price = -q.scaled_price;
            }
        }
        return m;
    };
    for (const auto& [a, b, c] : std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>{
             {1, 1, 1}, {0, 3, 0}, {3, 0, 5}, {2, 7, 1}, {17, 1, 33}}) {
        ServerMsg first = updates(1, a, 0);
        first.ping.emplace().ping_utc_time = 5;  // a field between the runs
        const ServerMsg second = updates(100, b, 2);
        const ServerMsg third = updates(1000, c, 1);
        Bytes joined = encoded(first);
        for (const ServerMsg* m : {&second, &third}) {
            const Bytes more = encoded(*m);
            joined.insert(joined.end(), more.begin(), more.end());
        }
        ServerMsg expected = first;
        for (const ServerMsg* m : {&second, &third}) {
            expected.real_time_market_data.insert(expected.real_time_market_data.end(),
                                                  m->real_time_market_data.begin(),
                                                  m->real_time_market_data.end());
        }
        EXPECT_EQ(decoded_as<ServerMsg>(joined), expected) << a << "/" << b << "/" << c;
    }
    // An update's quotes (its field 2, last in it) are followed one level up by the message's
    // field 2 (request rejects), a thousand times: only the update's own quotes make room.
    ServerMsg quotes_last;
    RealTimeMarketData& update = quotes_last.real_time_market_data.emplace_back();
    update.quotes.resize(2);
    ServerMsg rejects;
    rejects.order_request_rejects.resize(1000);
    Bytes joined = encoded(quotes_last);
    const Bytes more = encoded(rejects);
    joined.insert(joined.end(), more.begin(), more.end());
    const ServerMsg decoded = decoded_as<ServerMsg>(joined);
    ASSERT_EQ(decoded.real_time_market_data.size(), 1U);
    EXPECT_EQ(decoded.real_time_market_data[0].quotes.size(), 2U);
    EXPECT_LE(decoded.real_time_market_data[0].quotes.capacity(), 8U);
    EXPECT_EQ(decoded.order_request_rejects.size(), 1000U);
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
