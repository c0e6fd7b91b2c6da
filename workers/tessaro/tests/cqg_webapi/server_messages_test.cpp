// The session and common value messages as the server sends them: each frame of the tables decodes
// to exactly the value beside it, or fails with its exact text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/decimal_text.hpp"
#include "adapters/cqg/webapi/messages/common_testing.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "adapters/cqg/webapi/wire/frame.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::frame;
using test_frames::repeat;

// The expected value is compared whole, so a field that the decoder fills without cause fails the
// row just as a missing one does.
struct ServerFrameCase {
    const char* name;
    Bytes bytes;
    ServerMsg expected;
};

// The time is stored in each case, so passing 0 stands for a frame without ping_utc_time; the
// token stays optional and tells absent from empty.
ServerMsg with_ping(std::optional<std::string> token, std::int64_t time) {
    ServerMsg m;
    Ping& ping = m.ping.emplace();
    ping.token = std::move(token);
    ping.ping_utc_time = time;
    return m;
}

std::vector<ServerFrameCase> server_frame_cases() {
    std::vector<ServerFrameCase> cases;
    // No bytes at all is a valid message with nothing set, not an error.
    cases.push_back({"empty payload", {}, {}});
    // The decoder must step over both fields by wire type: field 6 as a varint, then field 200
    // (key C2 0C) by its length of one byte.
    cases.push_back({"only unknown fields", frame({0x30, 0x01, 0xC2, 0x0C, 0x01, 0xAA}), {}});
    {
        ServerMsg m;
        m.user_messages.push_back({1, "desk", std::nullopt, "first", std::nullopt});
        // The second message omits fields 2 and 4, which read as empty strings, while an omitted
        // optional member stays std::nullopt. The last value is zigzag: 01 on the wire is -1.
        m.user_messages.push_back({2, "", "s", "", -1});
        cases.push_back(
            {"two user_messages in wire order",
             frame({0xC2, 0x06, 0x0F, 0x08, 0x01, 0x12, 0x04, "desk", 0x22, 0x05, "first",
                    0xC2, 0x06, 0x07, 0x08, 0x02, 0x1A, 0x01, "s",    0x28, 0x01}),
             m});
    }
    {
        ServerMsg m;
        Pong& pong = m.pong.emplace();
        pong.token = "b";
        pong.ping_utc_time = 1;
        pong.pong_utc_time = 2;
        // A singular message that arrives twice is merged field by field, not replaced: the second
        // pong brings only the token "b", so the times 1 and 2 of the first remain. They travel as
        // 02 and 04 because they are zigzag.
        cases.push_back({"two pong merged, the later values win",
                         frame({0xE2, 0x06, 0x07, 0x0A, 0x01, "a", 0x10, 0x02, 0x18, 0x04,  //
                                0xE2, 0x06, 0x03, 0x0A, 0x01, "b"}),
                         m});
    }
    {
        ServerMsg m;
        m.logon_result.emplace();
        // Length 0 still makes logon_result present, which differs from a frame that does not
        // mention it.
        cases.push_back(
            {"empty logon_result is present with defaults", frame({0xA2, 0x06, 0x00}), m});
    }
    {
        ServerMsg m;
        LogonResult& r = m.logon_result.emplace();
        // The wire carries a ten-byte varint with all 64 bits set, and the 32-bit member keeps the
        // low half, 0xFFFFFFFF, instead of failing.
        r.result_code = 0xFFFFFFFFU;
        r.base_time = "2026-12-29T08:00:00";
        r.session_token = "tok";
        r.protocol_version_minor = 270;
        r.protocol_version_major = 2;
        r.user_id = -3;
        // Zigzag again: CF 0F is 79 + 15 * 128 = 1999, an odd number, so the value is -(1999 + 1)
        // / 2 = -1000. In the same way 05 gives the user_id -3.
        r.server_time = -1000;
        // Sent as 50 00, so the member holds a zero that was received rather than no value.
        r.inactivity_timeout = 0;
        cases.push_back({"logon_result fields",
                         frame({0xA2,
                                0x06,
                                0x31,
                                0x08,
                                repeat(0xFF, 9),
                                0x01,
                                0x12,
                                0x13,
                                "2026-12-29T08:00:00",
                                0x1A,
                                0x03,
                                "tok",
                                0x30,
                                0x8E,
                                0x02,
                                0x38,
                                0x02,
                                0x40,
                                0x05,
                                0x48,
                                0xCF,
                                0x0F,
                                0x50,
                                0x00}),
                         m});
    }
    {
        ServerMsg m;
        LoggedOff& off = m.logged_off.emplace();
        off.logoff_reason = 3;
        off.forced_logoff_reason = 0;
        // Key 20 followed by 00 is a value that was sent, so the optional member must hold 0 and
        // not be empty.
        cases.push_back({"forced_logoff_reason 0 is present",
                         frame({0xB2, 0x06, 0x04, 0x08, 0x03, 0x20, 0x00}), m});
    }
    // The missing time falls back to 0, so a ping without it cannot be told from one sent with
    // time 0.
    cases.push_back({"ping without ping_utc_time", frame({0xDA, 0x06, 0x03, 0x0A, 0x01, "t"}),
                     with_ping("t", 0)});
    // The odd varint 9 unfolds to -(9 + 1) / 2 = -5.
    cases.push_back(
        {"ping of -5", frame({0xDA, 0x06, 0x02, 0x10, 0x09}), with_ping(std::nullopt, -5)});
    // All 64 bits set is the largest zigzag number and maps to the lowest int64. Nine bytes FF
    // supply 63 bits and the closing 01 the last one.
    cases.push_back({"smallest ping_utc_time",
                     frame({0xDA, 0x06, 0x0B, 0x10, repeat(0xFF, 9), 0x01}),
                     with_ping(std::nullopt, std::numeric_limits<std::int64_t>::min())});
    // Here the repeat sits inside one ping; for a scalar or string the last occurrence replaces
    // the earlier one and does not append to it.
    cases.push_back({"a string twice keeps the second",
                     frame({0xDA, 0x06, 0x06, 0x0A, 0x01, "a", 0x0A, 0x01, "b"}),
                     with_ping("b", 0)});
    // Skipping unknown fields holds at each level, and the ping stays present although nothing in
    // it was recognised.
    cases.push_back({"unknown field inside a known message", frame({0xDA, 0x06, 0x02, 0x48, 0x01}),
                     with_ping(std::nullopt, 0)});
    return cases;
}

TEST(CqgWebapiServerMessages, FramesDecodeToTheirValues) {
    for (const ServerFrameCase& c : server_frame_cases()) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_cqg_server_msg(c.bytes);
        ASSERT_TRUE(decoded) << decoded.error().render();
        EXPECT_EQ(*decoded, c.expected);
        // Written again by the test-only encoder, the value reads back the same.
        test_frames::Bytes again;
        // The bytes are not compared with the incoming frame, because unknown fields and merged
        // duplicates are not written again. Only the value has to survive the round trip.
        ASSERT_TRUE(encode_cqg_server_msg(*decoded, again));
        const auto reread = decode_cqg_server_msg(again);
        ASSERT_TRUE(reread) << reread.error().render();
        EXPECT_EQ(*reread, c.expected);
    }
}

TEST(CqgWebapiServerMessages, MalformedFieldsFailWithTheirPath) {
    // Each text names the path from the innermost field outwards, one Message.field pair per
    // level. A wrong wire type at the top, as in D8 06 (field 107 sent as a varint), therefore has
    // one pair only, and so does a length that runs past the end of the frame, as in A2 06 09.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        // A text that is not UTF-8 is rendered with both pairs.
        {frame({0xDA, 0x06, 0x04, 0x0A, 0x02, 0xC3, 0x28}),
         "Ping.token: ServerMsg.ping: invalid string value: data is not UTF-8 encoded"},
        {frame({0xA2, 0x06, 0x03, 0x12, 0x01, 0x80}),
         "LogonResult.base_time: ServerMsg.logon_result: invalid string value: data is not UTF-8 "
         "encoded"},
        {frame({0xA2, 0x06, 0x05, 0x12, 0x03, 0xED, 0xA0, 0x80}),  // a surrogate
         "LogonResult.base_time: ServerMsg.logon_result: invalid string value: data is not UTF-8 "
         "encoded"},
        {frame({0xA2, 0x06, 0x09}), "ServerMsg.logon_result: buffer underflow"},
        {frame({0xD8, 0x06, 0x01}),
         "ServerMsg.ping: invalid wire type: Varint (expected LengthDelimited)"},
        {frame({0xC2, 0x06, 0x02, 0x0A, 0x00}),
         "UserMessage.message_type: ServerMsg.user_messages: invalid wire type: LengthDelimited "
         "(expected Varint)"},
        {frame({0xB2, 0x06, 0x02, 0x22, 0x00}),
         "LoggedOff.forced_logoff_reason: ServerMsg.logged_off: invalid wire type: LengthDelimited "
         "(expected "
         "Varint)"},
        // A good field before the bad one keeps nothing: the whole frame fails.
        {frame({0xE2, 0x06, 0x02, 0x10, 0x02, 0xDA, 0x06, 0x02, 0x0A, 0x05}),
         "Ping.token: ServerMsg.ping: buffer underflow"},
    };
    for (const auto& [bytes, error] : cases) {
        // The rows have no names, so the bytes themselves identify a failing one.
        SCOPED_TRACE(test_frames::hex(bytes));
        const auto decoded = decode_cqg_server_msg(bytes);
        ASSERT_FALSE(decoded);
        // The prefix is the same for each failure, so the table holds only what follows it.
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
}

// The common value messages travel only inside others; their rules are checked as roots here.
TEST(CqgWebapiServerMessages, CommonValueMessagesDecode) {
    // Both fields are zigzag: 1E is 30 and gives 15, and 01 gives -1.
    const auto decimal = wire::decode_frame<Decimal>(frame({0x08, 0x1E, 0x10, 0x01}));
    ASSERT_TRUE(decimal);
    EXPECT_EQ(decimal->significand, 15);
    EXPECT_EQ(decimal->exponent, -1);
    EXPECT_EQ(diagnostic_text(*decimal), "Decimal { significand: Some(15), exponent: Some(-1) }");
    // The diagnostic text prints an unset field as None, which keeps it apart from a zero that was
    // sent.
    EXPECT_EQ(diagnostic_text(Decimal{}), "Decimal { significand: None, exponent: None }");

    const auto bad_decimal = wire::decode_frame<Decimal>(frame({0x0A, 0x00}));
    ASSERT_FALSE(bad_decimal);
    EXPECT_EQ(bad_decimal.error().render(),
              "failed to decode Protobuf message: Decimal.significand: invalid wire type: "
              "LengthDelimited "
              "(expected Varint)");

    // These are the bytes that gave the smallest ping_utc_time above, yet here they mean -1:
    // seconds is a plain two's complement integer, not zigzag. Mixing up the two encodings would
    // show in this check.
    const auto timestamp = wire::decode_frame<Timestamp>(frame({0x08, repeat(0xFF, 9), 0x01}));
    ASSERT_TRUE(timestamp);
    EXPECT_EQ(timestamp->seconds, -1);
    EXPECT_EQ(timestamp->nanos, 0);

    // The elements of param are interrupted by format, and one of them is empty. Repeated strings
    // are collected in wire order across other fields, and the empty one keeps its place.
    const auto text = wire::decode_frame<Text>(
        frame({0x22, 0x01, "a", 0x1A, 0x02, "%s", 0x22, 0x00, 0x22, 0x01, "c"}));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->param, (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(text->format, "%s");
    EXPECT_FALSE(text->key);

    const auto named = wire::decode_frame<NamedValue>(frame({0x12, 0x01, "v", 0x18, 0x02}));
    ASSERT_TRUE(named);
    // The name never arrives and reads as an empty string; the varint 2 in the last field counts
    // as true, as does any other nonzero value.
    EXPECT_EQ(*named, (NamedValue{"", "v", true}));
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
