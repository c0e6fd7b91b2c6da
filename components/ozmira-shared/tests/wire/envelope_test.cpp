/*
 * Checks how an envelope is built around an acknowledgement, written as JSON and read back. The
 * construction tests cover the timestamp format, the random request id and the refusal to build an
 * envelope when no id can be made. The read tests splice members after a fixed payload and run
 * them through `codec::read_text`, which is strict about presence, type and repeats but not about
 * what the strings say. The last test sends a freshly wrapped envelope through writer and reader
 * unchanged.
 */
#include "ozmira_shared/wire/envelope.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/testing/os_random_refusal.hpp"

namespace ozmira_shared::nats {
namespace {

using Texts = std::vector<std::string>;
using namespace std::chrono;

TEST(EnvelopeConstruction, TimestampIsUtcWithTruncatedMilliseconds) {
    struct Case {
        system_clock::time_point time;
        const char* text;
    };
    // The second case shows the truncation: 123999 microseconds past the second become .123, where
    // rounding would give .124. The third shows the zero padding, with 999 ms after the epoch
    // still giving full date and time fields.
    const Case cases[] = {
        {system_clock::time_point(seconds(1740816930)), "2025-03-01T08:15:30.000Z"},
        {system_clock::time_point(microseconds(1740816930123999)), "2025-03-01T08:15:30.123Z"},
        {system_clock::time_point(milliseconds(999)), "1970-01-01T00:00:00.999Z"},
        {system_clock::time_point(seconds(4102444799)), "2099-12-31T23:59:59.000Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(envelope_timestamp(c.time), c.text);
}

TEST(EnvelopeConstruction, WrapStampsANewRandomIdAndVersionOne) {
    // Version 4 shows in the fixed 4 that opens the third group, and the variant in the 8, 9, a or
    // b that opens the fourth. Upper-case digits do not match.
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex timestamp("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z");
    std::set<std::string> ids;
    for (int i = 0; i < 64; ++i) {
        const auto wrapped = NatsEnvelope<EmptyData>::wrap(NatsAck<EmptyData>::success({}));
        ASSERT_TRUE(wrapped) << wrapped.error();
        const auto& envelope = *wrapped;
        EXPECT_TRUE(std::regex_match(envelope.request_id, uuid_v4)) << envelope.request_id;
        EXPECT_TRUE(std::regex_match(envelope.timestamp, timestamp)) << envelope.timestamp;
        EXPECT_EQ(envelope.version, "1");
        EXPECT_EQ(envelope.correlation_id, std::nullopt);
        EXPECT_EQ(envelope.trace_id, std::nullopt);
        EXPECT_TRUE(envelope.meta.empty());
        EXPECT_TRUE(envelope.payload.ok);
        ids.insert(envelope.request_id);
    }
    // The set drops duplicates, so a single repeated id would leave 63.
    EXPECT_EQ(ids.size(), 64u);
}

// The id must come from the operating system's random source: when that fails there is no id
// and no envelope, never one from a weaker generator.
TEST(EnvelopeConstruction, NoIdAndNoEnvelopeWithoutTheSystemsRandomSource) {
    // The refusal is made in a forked child so that the test process keeps its random source.
    // Expectations failing in the child would not be recorded in the parent, so each step reports
    // through its own return code.
    const int code = testing::run_in_forked_child([] {
        if (!new_request_id()) return 10;  // the source works before the refusal
        if (!testing::refuse_os_random()) return 11;
        // An id was already made above, so this call also shows that nothing left over from that
        // success is used to make another.
        auto id = new_request_id();
        if (id) return 12;
        if (id.error().find("random source") == std::string::npos) return 13;
        if (NatsEnvelope<EmptyData>::wrap(NatsAck<EmptyData>::success({}))) return 14;
        return 0;
    });
    EXPECT_EQ(code, 0) << "10: no id at all, 11: no filter, 12: an id anyway, 13: wrong text, 14: "
                          "an envelope anyway";
}

TEST(EnvelopeWrite, AFreshEnvelopeHasExactlyFourMembersAndNoWhiteSpace) {
    auto envelope = *NatsEnvelope<Texts>::wrap(NatsAck<Texts>::success({"a b"}));
    // The stamped time and id differ on each run; fixed values allow the whole text to be
    // compared.
    envelope.timestamp = "2025-03-01T08:15:30.000Z";
    envelope.request_id = "6f1c2a7e-0b7d-4c1e-9a51-0d3c5b1e2f40";
    EXPECT_EQ(*codec::write_text(envelope),
              R"({"payload":{"ok":true,"data":["a b"]},"timestamp":"2025-03-01T08:15:30.000Z",)"
              R"("request_id":"6f1c2a7e-0b7d-4c1e-9a51-0d3c5b1e2f40","version":"1"})");

    // Identifiers and metadata, when set, are written in declaration order.
    envelope.correlation_id = "c";
    envelope.trace_id = "t";
    envelope.meta = {{"k", "v"}};
    const std::string full = *codec::write_text(envelope);
    // The expected piece runs to the closing brace, so it also shows that nothing follows `meta`.
    EXPECT_NE(
        full.find(R"("request_id":"6f1c2a7e-0b7d-4c1e-9a51-0d3c5b1e2f40","correlation_id":"c",)"
                  R"("trace_id":"t","version":"1","meta":{"k":"v"}})"),
        std::string::npos)
        << full;
}

constexpr const char* kAck = R"({"ok":true,"data":["x"]})";

// Puts `members` directly behind the payload, so a non-empty argument must begin with its own
// comma: `,"version":"2"` gives `{"payload":{...},"version":"2"}`.
std::string envelope_with(const std::string& members) {
    return std::string(R"({"payload":)") + kAck + members + "}";
}

TEST(EnvelopeRead, AcceptedForms) {
    struct Case {
        std::string text;
        std::string version;
        std::optional<std::string> correlation_id;
        std::map<std::string, std::string> meta;
    };
    const std::string required = R"(,"timestamp":"yesterday","request_id":"not-a-uuid")";
    // A missing version reads as "1". For `correlation_id`, null means unset while "" is kept as
    // an empty string. A key repeated inside `meta` is accepted and the later value wins, unlike a
    // repeated member of the envelope itself.
    const std::vector<Case> cases = {
        {envelope_with(required), "1", std::nullopt, {}},
        {envelope_with(required + R"(,"version":"2")"), "2", std::nullopt, {}},
        {envelope_with(required + R"(,"correlation_id":null,"trace_id":null)"),
         "1",
         std::nullopt,
         {}},
        {envelope_with(required + R"(,"correlation_id":"")"), "1", std::string(), {}},
        {envelope_with(required + R"(,"extra":[1,{"deep":[null]}],"more":{"a":{}})"),
         "1",
         std::nullopt,
         {}},
        {envelope_with(required + R"(,"meta":{"a":"1","a":"2","b":""})"),
         "1",
         std::nullopt,
         {{"a", "2"}, {"b", ""}}},
        {R"({"request_id":"r","timestamp":"t","payload":)" + std::string(kAck) + "}",
         "1",
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        const auto read = codec::read_text<NatsEnvelope<Texts>>(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().text();
        EXPECT_EQ(read->payload, NatsAck<Texts>::success({"x"})) << c.text;
        EXPECT_EQ(read->version, c.version) << c.text;
        EXPECT_EQ(read->correlation_id, c.correlation_id) << c.text;
        EXPECT_EQ(read->meta, c.meta) << c.text;
    }
    // Reading the result unchecked is fine here: the same text is the first case above, and a
    // failure there would have ended the test.
    const auto kept = codec::read_text<NatsEnvelope<Texts>>(envelope_with(required));
    EXPECT_EQ(kept->timestamp, "yesterday");  // contents are not checked
    EXPECT_EQ(kept->request_id, "not-a-uuid");
}

TEST(EnvelopeRead, RefusedForms) {
    struct Case {
        std::string text;
        const char* error_mentions;
    };
    const std::string required = R"(,"timestamp":"t","request_id":"r")";
    // When several members are missing, the payload is named first: `{}` lacks three and reports
    // `payload`. Null is refused for `meta`, `version` and `timestamp`, although `correlation_id`
    // takes it. A fault inside the acknowledgement comes through with its own text, as the missing
    // `ok` shows.
    const std::vector<Case> cases = {
        {"{}", "missing field `payload`"},
        {R"({"timestamp":"t"})", "missing field `payload`"},
        {envelope_with(R"(,"timestamp":"t")"), "missing field `request_id`"},
        {envelope_with(R"(,"request_id":"r")"), "missing field `timestamp`"},
        {envelope_with(required + R"(,"payload":)" + kAck), "duplicate field `payload`"},
        {envelope_with(required + R"(,"version":"1","version":"1")"), "duplicate field `version`"},
        {envelope_with(required + R"(,"meta":null)"), "invalid type: null"},
        {envelope_with(required + R"(,"meta":{"a":1})"), "invalid type: integer `1`"},
        {envelope_with(required + R"(,"version":null)"), "invalid type: null"},
        {envelope_with(R"(,"timestamp":null,"request_id":"r")"), "invalid type: null"},
        {R"({"payload":{"data":[]},"timestamp":"t","request_id":"r"})", "missing field `ok`"},
        {"[]", "struct NatsEnvelope"},
        {"\"text\"", "struct NatsEnvelope"},
    };
    for (const Case& c : cases) {
        const auto read = codec::read_text<NatsEnvelope<Texts>>(c.text);
        ASSERT_FALSE(read) << c.text;
        // Looks for a fragment only, so the rest of the error text is free to change.
        EXPECT_NE(read.error().text().find(c.error_mentions), std::string::npos)
            << c.text << ": " << read.error().text();
    }
}

TEST(EnvelopeRoundTrip, WhatTheWorkerWritesTheDesktopReadsBack) {
    // The generated id and timestamp are left as they are, so the comparison covers real values
    // and not the fixed ones used above.
    const auto envelope = *NatsEnvelope<Texts>::wrap(NatsAck<Texts>::success({"x"}));
    const auto read = codec::read_text<NatsEnvelope<Texts>>(*codec::write_text(envelope));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, envelope);
}

}  // namespace
}  // namespace ozmira_shared::nats
