// What the worker writes: ClientMsg frames byte for byte, the encoding rules they show (required
// fields always, optional ones when set, ascending numbers, lengths before bodies), the capacity
// check, and both envelopes read back through the test-only direction.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/messages/common_testing.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "adapters/cqg/webapi/wire/frame.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::frame;
using test_frames::hex;
using test_frames::repeat;

// The logon the worker sends for a login request.
ClientMsg worker_logon(std::string user, std::string password) {
    // The values here fix the byte count of other tests: with "trader" and "pw" the frame is 62
    // bytes long, made of 2 key bytes, 1 length byte and a body of 59. Changing a text means
    // changing the expected frame and the capacity test too.
    ClientMsg m;
    Logon& logon = m.logon.emplace();
    logon.user_name = std::move(user);
    logon.password = std::move(password);
    logon.client_name = "Ozmira";
    logon.client_vendor = "Ozmira";
    logon.client_version = "ozmira-halvo-cqg-2-270";
    logon.field_7 = true;
    logon.protocol_version_minor = 270;
    logon.protocol_version_major = 2;
    return m;
}

// The token is optional, so an absent token and an empty one stay different. Both times are plain
// values and are written even when zero.
ClientMsg with_pong(std::optional<std::string> token, std::int64_t ping_time,
                    std::int64_t pong_time) {
    ClientMsg m;
    Pong& pong = m.pong.emplace();
    pong.token = std::move(token);
    pong.ping_utc_time = ping_time;
    pong.pong_utc_time = pong_time;
    return m;
}

// Starts from an empty buffer, so the result is the frame alone. A failed encode is reported here,
// and the caller's comparison still runs on whatever was written.
Bytes encoded(const ClientMsg& message) {
    Bytes out;
    const auto written = encode_cqg_client_msg(message, out);
    EXPECT_TRUE(written);
    return out;
}

// The bytes serve in both directions: as the expected output of the encoder and as the input of
// the test-only decoder.
struct ClientFrameCase {
    const char* name;
    ClientMsg message;
    Bytes bytes;
};

std::vector<ClientFrameCase> client_frame_cases() {
    std::vector<ClientFrameCase> cases;
    // A message with nothing set encodes to no bytes at all, and no bytes decode back to the
    // default message.
    cases.push_back({"nothing set", {}, {}});
    cases.push_back(
        {"the worker's logon", worker_logon("trader", "pw"),
         frame({0xA2, 0x06, 0x3B,     0x0A, 0x06, "trader", 0x12, 0x02, "pw",
                0x22, 0x06, "Ozmira", 0x2A, 0x06, "Ozmira", 0x32, 0x16, "ozmira-halvo-cqg-2-270",
                0x38, 0x01, 0x48,     0x8E, 0x02, 0x50,     0x02})});
    {
        ClientMsg m;
        m.logon.emplace();  // the required client_version is written even when empty
        cases.push_back({"empty logon", m, frame({0xA2, 0x06, 0x02, 0x32, 0x00})});
    }
    {
        ClientMsg m;
        Logon& logon = m.logon.emplace();
        // False, and the empty text below, are set values and must be written: 0x38 0x00 and 0x9A
        // 0x01 0x00. The repeated number gets its key 0x58 before each element, and 300 becomes
        // 0xAC 0x02, since 0x2C + 2 * 128 = 300.
        logon.field_7 = false;
        logon.field_11 = {1, 300};
        logon.field_19 = "";
        cases.push_back({"set defaults and a repeated number, unpacked", m,
                         frame({0xA2, 0x06, 0x0C, 0x32, 0x00, 0x38, 0x00, 0x58, 0x01, 0x58, 0xAC,
                                0x02, 0x9A, 0x01, 0x00})});
    }
    {
        ClientMsg m;
        m.logoff.emplace();
        cases.push_back({"logoff without text", m, frame({0xB2, 0x06, 0x00})});
    }
    // Times are zigzag-encoded, so small negative numbers stay short: -5 becomes 2 * 5 - 1 = 9,
    // one byte. A positive time is doubled before it is split into groups of seven bits.
    cases.push_back({"pong for a ping of -5", with_pong("t", -5, 1'767'000'000'000),
                     frame({0xE2, 0x06, 0x0C, 0x0A, 0x01, "t", 0x10, 0x09, 0x18, 0x80, 0x98, 0xC2,
                            0x96, 0xED, 0x66})});
    cases.push_back({"pong without token", with_pong(std::nullopt, -5, 0),
                     frame({0xE2, 0x06, 0x04, 0x10, 0x09, 0x18, 0x00})});
    {
        ClientMsg m;
        // The smallest value maps to the largest unsigned 64-bit number under zigzag, which takes
        // the full ten varint bytes: nine times 0xFF, then 0x01. With its key byte the body is 11
        // bytes long, 0x0B.
        m.ping.emplace().ping_utc_time = std::numeric_limits<std::int64_t>::min();
        m.pong.emplace();
        cases.push_back({"several fields in ascending number", m,
                         frame({0xDA, 0x06, 0x0B, 0x10, repeat(0xFF, 9), 0x01, 0xE2, 0x06, 0x04,
                                0x10, 0x00, 0x18, 0x00})});
    }
    return cases;
}

TEST(CqgWebapiClientMessages, FramesEncodeByteForByte) {
    for (const ClientFrameCase& c : client_frame_cases()) {
        SCOPED_TRACE(c.name);
        // Compared as hex text, so a mismatch prints readable bytes.
        EXPECT_EQ(hex(encoded(c.message)), hex(c.bytes));
        // The test-only decoder reads the frame back to the same value.
        const auto back = decode_cqg_client_msg(c.bytes);
        ASSERT_TRUE(back) << back.error().render();
        EXPECT_EQ(*back, c.message);
    }
}

TEST(CqgWebapiClientMessages, EncodeAppendsToWhatTheBufferHolds) {
    // The buffer already holds two bytes. They must remain in front, and the logoff's length 5
    // must count only its own body, not what was there before.
    Bytes out = frame({0x01, 0x02});
    ClientMsg m;
    m.logoff.emplace().text_message = "bye";
    ASSERT_TRUE(encode_cqg_client_msg(m, out));
    EXPECT_EQ(hex(out), hex(frame({0x01, 0x02, 0xB2, 0x06, 0x05, 0x0A, 0x03, "bye"})));
}

// A fixed buffer without room gets nothing: the error names what was needed and what was left.
TEST(CqgWebapiClientMessages, CapacityErrorWritesNothing) {
    const ClientMsg m = worker_logon("trader", "pw");
    std::array<std::byte, 64> buffer{};
    // A known fill pattern makes any stray write visible, both in the refused attempts and behind
    // the end of the one that fits.
    buffer.fill(std::byte{0x5A});
    // Room 61 is the sharp case, one byte short of the 62 needed. An encoder that checked the
    // space field by field would have written most of the frame before noticing.
    for (const std::size_t room : {std::size_t{0}, std::size_t{61}}) {
        SCOPED_TRACE(room);
        const auto written = encode_cqg_client_msg(m, std::span<std::byte>(buffer.data(), room));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), (EncodeError{62, room}));
        EXPECT_EQ(written.error().render(),
                  "failed to encode Protobuf message; insufficient buffer capacity (required: 62, "
                  "remaining: " +
                      std::to_string(room) + ")");
        EXPECT_EQ(hex(buffer), hex(repeat(0x5A, 64)));
    }
    // Exactly enough room is accepted. The return value is the number of bytes written, and the
    // byte right after them keeps the pattern.
    const auto fits = encode_cqg_client_msg(m, std::span<std::byte>(buffer.data(), 62));
    ASSERT_TRUE(fits);
    EXPECT_EQ(*fits, 62U);
    EXPECT_EQ(buffer[62], std::byte{0x5A});
}

// The common value messages as the worker writes them inside its requests.
TEST(CqgWebapiClientMessages, CommonValueMessagesEncode) {
    // Encodes a message as the root of a frame, so the hex shows its own fields without the key
    // and length that an enclosing message would add.
    const auto bytes_of = [](const auto& message) {
        Bytes out;
        EXPECT_TRUE(wire::encode_frame(message, out));
        return hex(out);
    };
    EXPECT_EQ(bytes_of(Timestamp{}), "");
    // A plain zero is left out here, unlike in the required fields of the envelopes: only the 5 is
    // written.
    EXPECT_EQ(bytes_of(Timestamp{5, 0}), "08 05");
    // This number is not zigzag-encoded. A negative value is sign-extended to 64 bits and takes
    // ten bytes, where zigzag would need one.
    EXPECT_EQ(bytes_of(Timestamp{0, -1}), hex(frame({0x10, repeat(0xFF, 9), 0x01})));
    // Both parts of a decimal are zigzag-encoded: 15 becomes 30, which is 0x1E, and -1 becomes 1.
    EXPECT_EQ(bytes_of(Decimal{15, -1}), "08 1E 10 01");
    EXPECT_EQ(bytes_of(Decimal{}), "");
    EXPECT_EQ(bytes_of(NamedValue{}), "0A 00");
    // The name is written even when empty, as the line above shows. The unset middle member is
    // left out, while the false that is set still appears as 18 00.
    EXPECT_EQ(bytes_of(NamedValue{"k", std::nullopt, false}), "0A 01 6B 18 00");
}

// Both envelopes through the opposite direction and back: what one side writes, the other reads
// to an equal value.
TEST(CqgWebapiClientMessages, EnvelopesRoundTripThroughTheTestOnlyDirection) {
    ServerMsg server;
    LogonResult& result = server.logon_result.emplace();
    result.result_code = 104;
    result.base_time = "2026-12-29T00:00:00";
    result.redirect_url = "wss://example.invalid/";
    result.server_time = std::numeric_limits<std::int64_t>::max();
    // Mixes an absent text, a text outside ASCII and, in the next entry, a message with nothing
    // set. The empty entry must come back as an element of its own and not vanish from the list.
    server.user_messages.push_back({1, "s", std::nullopt, "ä", 5});
    server.user_messages.emplace_back();
    // An empty token and the reason 0 below are set, so they have to come back as set and not as
    // absent.
    server.pong.emplace().token = "";
    server.logged_off.emplace().forced_logoff_reason = 0;
    Bytes frame_bytes;
    ASSERT_TRUE(encode_cqg_server_msg(server, frame_bytes));
    const auto server_back = decode_cqg_server_msg(frame_bytes);
    ASSERT_TRUE(server_back) << server_back.error().render();
    EXPECT_EQ(*server_back, server);

    ClientMsg client = worker_logon("u", "p");
    // A zero inside a repeated number is an element and must not be dropped as a default. The
    // second value is the largest the type holds.
    client.logon->field_11 = {0, std::numeric_limits<std::uint32_t>::max()};
    client.ping.emplace().token = "x";
    const auto client_back = decode_cqg_client_msg(encoded(client));
    ASSERT_TRUE(client_back) << client_back.error().render();
    EXPECT_EQ(*client_back, client);
}

// The logon's password is never shown by a text form, not even by a failing test's printout.
TEST(CqgWebapiClientMessages, PrinterHidesThePassword) {
    // PrintToString is what GoogleTest uses to print values in failed comparisons, so checking it
    // covers the printout of the equality checks above.
    const std::string shown = ::testing::PrintToString(worker_logon("trader", "s3cr3t-pass"));
    EXPECT_EQ(shown.find("s3cr3t-pass"), std::string::npos) << shown;
    EXPECT_NE(shown.find("password: Some(<hidden>)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("user_name: Some(\"trader\")"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
