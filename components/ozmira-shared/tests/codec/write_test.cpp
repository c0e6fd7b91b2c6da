// Writing: compact and indented text in declaration order, the sorted value tree, the float
// layout and string escaping; every written form reads back to the same record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "ozmira_shared/codec/hash.hpp"
#include "records.hpp"

namespace {

using namespace fixture;
namespace codec = ozmira_shared::codec;

// Neighbouring rows pin where the layout changes: 0.00001 is still written out while 9.9999e-6
// takes an exponent, and 9999999999999998.0 is written out while 1e16 takes one. A whole number in
// the written-out form keeps its ".0", so 1800 gives "1800.0" and can't be taken for an integer.
TEST(WriteFloat, ShortestRoundTripInTheFixedLayout) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, const char*>> cases = {
        {1.0, "1.0"},
        {0.25, "0.25"},
        {1800.0, "1800.0"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {9.9999e-6, "9.9999e-6"},
        {1e16, "1e16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1.5e-7, "1.5e-7"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {-1234.5678, "-1234.5678"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::nan(""), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        const std::string written = *codec::write_text(Sample{value});
        EXPECT_EQ(written, std::string(R"({"value":)") + text + "}");
        // The value tree sorts members by name, but this record has a single member, so both
        // routes must give the same text and the float layout is shared between them.
        EXPECT_EQ(codec::value_text(*codec::to_value(Sample{value})), written);
        // Infinity and NaN can't come back, so they take the other branch. There the refusal
        // points at column 13, the last letter of null in {"value":null}: nine characters up to
        // the colon, then four.
        if (std::isfinite(value)) {
            auto back = codec::read_text<Sample>(written);
            ASSERT_TRUE(back) << back.error().text();
            // -0.0 == 0.0 is true, so the comparison of values below would not notice a lost minus
            // sign. The sign is therefore compared on its own.
            EXPECT_EQ(std::signbit(back->value), std::signbit(value));
            EXPECT_EQ(back->value, value);
        } else {
            // A non-finite float is written as null, which a required float member refuses.
            EXPECT_EQ(codec::read_text<Sample>(written).error().text(),
                      "invalid type: null, expected f64 at line 1 column 13");
        }
    }
}

TEST(WriteFloat, ThirtyTwoBitFloatsUseTheirOwnShortestDigits) {
    // Digits are chosen at the width of the element. Widened to double first, 0.1F would need
    // 0.10000000149011612 to round trip, where "0.1" is enough for a float. The limits for the
    // exponent form are the same as for doubles: 3e-7 has one, 16777216.0 (two to the 24th) has
    // none.
    EXPECT_EQ(*codec::write_text(std::vector<float>{0.1F, 1.0F, 3e-7F, 16777216.0F, -0.0F}),
              "[0.1,1.0,3e-7,16777216.0,-0.0]");
    EXPECT_EQ(codec::value_text(*codec::to_value(std::vector<float>{0.1F, 2.5F})), "[0.1,2.5]");
    EXPECT_EQ(codec::read_text<std::vector<float>>("[0.1]")->front(), 0.1F);
}

TEST(WriteText, EscapesOnlyWhatMustBeEscaped) {
    // The zero byte is added as a single char because a string literal passed as a C string ends
    // at its first zero, and the rest of the sample would be lost.
    const std::string raw =
        std::string("q\" b\\ \b\t\n\f\r") + '\0' + "\x01\x1f\x7f /\xc3\xa9\xf0\x9f\x98\x80";
    const std::string written = *codec::write_text(Text{raw});
    EXPECT_EQ(written, R"({"text":"q\" b\\ \b\t\n\f\r\u0000\u0001\u001f)"
                       "\x7f"
                       R"( /)"
                       "\xc3\xa9\xf0\x9f\x98\x80"
                       R"("})");
    auto back = codec::read_text<Text>(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, raw);
}

// A record with every kind of member filled: a nested record, a negative integer, an enumeration,
// a list with an empty element and a map. The labels are given with "b" first, while the expected
// texts have "a" first, so the written order comes from the keys.
Price full_price() {
    Price p;
    p.contract_id = "F.US.EP";
    p.latency.received_ms = 1700000000000ULL;
    p.last_price = 4321.25;
    p.volume = -3;
    p.status = Status::part_filled;
    p.legs = {Status::filled, std::nullopt};
    p.labels = {{"b", "2"}, {"a", "1"}};
    p.halted = true;
    return p;
}

TEST(WriteText, DeclarationOrderAndAbsentMembers) {
    EXPECT_EQ(
        *codec::write_text(full_price()),
        R"({"contract_id":"F.US.EP","latency":{"received_ms":1700000000000},"last_price":4321.25,"volume":-3,)"
        R"("status":"part_filled","legs":["filled",null],"labels":{"a":"1","b":"2"},"halted":true})");
    // Absent members: null when written as null, left out when left out; an empty record is {}.
    Price bare;
    // With just the id set, last_price appears as null while volume, status and the nested
    // received_ms vanish, which leaves latency as {}. Reading must accept both forms of absence
    // and arrive at the same record.
    bare.contract_id = "c";
    EXPECT_EQ(
        *codec::write_text(bare),
        R"({"contract_id":"c","latency":{},"last_price":null,"legs":[],"labels":{},"halted":false})");
    auto back = codec::read_text<Price>(*codec::write_text(bare));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bare);
}

TEST(WriteText, IndentedForm) {
    Price p = full_price();
    // An empty list stays on one line as [] in the indented form, and so does an empty record, so
    // the indentation starts with the first element.
    p.legs.clear();
    EXPECT_EQ(*codec::write_pretty(p), R"({
  "contract_id": "F.US.EP",
  "latency": {
    "received_ms": 1700000000000
  },
  "last_price": 4321.25,
  "volume": -3,
  "status": "part_filled",
  "legs": [],
  "labels": {
    "a": "1",
    "b": "2"
  },
  "halted": true
})");
    EXPECT_EQ(*codec::write_pretty(Stamps{}), "{}");
    EXPECT_EQ(*codec::write_pretty(std::vector<int>{1, 2}), "[\n  1,\n  2\n]");
}

TEST(WriteText, EveryFormReadsBack) {
    const Price p = full_price();
    // The third text comes from the tree and has its members sorted by name, so reading it back
    // also proves that the reader doesn't depend on declaration order.
    for (const std::string& text :
         {*codec::write_text(p), *codec::write_pretty(p), codec::value_text(*codec::to_value(p))}) {
        SCOPED_TRACE(text);
        auto a = codec::read_text<Price>(text);
        ASSERT_TRUE(a) << a.error().text();
        EXPECT_EQ(*a, p);
    }
    auto tree = codec::read_value<Price>(*codec::to_value(p));
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, p);
}

TEST(WriteText, FlattenedAdjacentUnionWritesItsTagAndContentInPlace) {
    // The first event has a target and a cancel whose second member is empty and so left out. The
    // second has no target, and its text then starts straight with action_type: an absent target
    // is dropped, not written as null.
    const Event<Action> with_target{Target{"vkm", "c1", 3}, Action(CancelOrder{"A1", {}})};
    const Event<Action> bare{std::nullopt, Action(NewOrder{"B2", OrderType::limit, 1.5, 2})};
    EXPECT_EQ(
        *codec::write_text(with_target),
        R"({"target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"action_type":"cancel","payload":{"client_order_id":"A1"}})");
    EXPECT_EQ(
        codec::value_text(*codec::to_value(bare)),
        R"({"action_type":"add","payload":{"client_order_id":"B2","lots":2,"order_type":"limit","price":1.5}})");
    for (const auto& event : {with_target, bare}) {
        for (const std::string& text : {*codec::write_text(event), *codec::write_pretty(event),
                                        codec::value_text(*codec::to_value(event))}) {
            SCOPED_TRACE(text);
            auto back = codec::read_text<Event<Action>>(text);
            ASSERT_TRUE(back) << back.error().text();
            EXPECT_EQ(*back, event);
        }
    }
}

TEST(WriteValue, ObjectsSortedByNameAtEveryDepth) {
    const Request r = cancel_request();
    EXPECT_EQ(
        *codec::write_text(r),
        R"({"target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"connection_id":"c1",)"
        R"("routing_account":"ACC","action":{"action_type":"cancel","payload":{"client_order_id":"A1"}}})");
    EXPECT_EQ(
        codec::value_text(*codec::to_value(r)),
        R"({"action":{"action_type":"cancel","payload":{"client_order_id":"A1"}},"connection_id":"c1",)"
        R"("routing_account":"ACC","target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3}})");

    // Byte order: upper case before lower case, a prefix before the longer name.
    codec::Value v = codec::Value::object();
    // By byte value "B" (0x42) comes before "_" (0x5f), then "a" (0x61), and the two-byte letter
    // starting with 0xc3 comes last. The names are set out of order to show that the object sorts
    // them itself.
    for (const char* k : {"b", "a", "B", "ab", "\xc3\xa9", "_"}) v.set(k, 1);
    v.set("a", 2);  // replaces in place
    EXPECT_EQ(codec::value_text(v), "{\"B\":1,\"_\":1,\"a\":2,\"ab\":1,\"b\":1,\"\xc3\xa9\":1}");
    EXPECT_EQ(codec::value_pretty(codec::Value::object()), "{}");
}

TEST(WriteValue, ParsedTreesKeepNumberKindsAndTheLaterDuplicate) {
    // The two long integers are the largest unsigned and the smallest signed 64-bit value, and
    // both must keep every digit. -0 comes back as -0.0, because an integer has no negative zero
    // and the sign would be lost.
    auto v = codec::parse_value(
        R"({"z":[1,-1,1.0,-0,18446744073709551615,-9223372036854775808],"a":{"k":1,"k":2}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(codec::value_text(*v),
              R"({"a":{"k":2},"z":[1,-1,1.0,-0.0,18446744073709551615,-9223372036854775808]})");
    // Buffered content keeps document order and repeats.
    auto c = codec::parse_content(R"({"z":1,"a":{"k":1,"k":2}})");
    ASSERT_TRUE(c);
    EXPECT_EQ(codec::value_text(*c), R"({"z":1,"a":{"k":1,"k":2}})");
}

TEST(WriteText, AnEnumerationValueOutsideItsDeclarationIsAnError) {
    Price p = full_price();
    p.status = static_cast<Status>(9);
    // The direct writers, the tree and the payload hash must refuse with the same text, so a
    // caller can handle the error alike whichever way it took.
    const std::string expected = "invalid value: integer `9`, expected enum Status";
    EXPECT_EQ(codec::write_text(p).error().text(), expected);
    EXPECT_EQ(codec::write_pretty(p).error().text(), expected);
    EXPECT_EQ(codec::to_value(p).error().text(), expected);
    EXPECT_EQ(codec::payload_hash_of(p).error().text(), expected);
    // Appending to a buffer leaves it as it was.
    std::string buffer = "kept";
    // Four members stand before status in the record, so a writer that merely stopped at the bad
    // value would leave half an object after "kept". The buffer must hold its old content instead.
    EXPECT_EQ(codec::write_text(buffer, p).error().text(), expected);
    EXPECT_EQ(buffer, "kept");
    // Anywhere in the record: here in a list, after a good value.
    p = full_price();
    p.legs = {Status::filled, static_cast<Status>(200)};
    EXPECT_EQ(codec::write_text(p).error().text(),
              "invalid value: integer `200`, expected enum Status");
    EXPECT_EQ(codec::to_value(p).error().text(),
              "invalid value: integer `200`, expected enum Status");
}

}  // namespace

// A union left without a value (its alternative's construction threw) has nothing to write.
namespace {
struct Calm {
    friend bool operator==(const Calm&, const Calm&) = default;
};
// The variant may keep its old value if it builds a trivially copyable alternative aside and then
// copies it in. The string member rules that out, and the test relies on it when it asserts that
// the union is empty.
struct Throws {
    Throws() = default;
    explicit Throws(int) { throw std::runtime_error("refused"); }
    std::string held;  // not trivially copyable, so a failed construction leaves the union empty
    friend bool operator==(const Throws&, const Throws&) = default;
};
// Deriving from std::variant and inheriting its constructors gives the union a type of its own to
// describe, while emplace and valueless_by_exception stay usable on it.
struct Choice : std::variant<Calm, Throws> {
    using variant::variant;
};
}  // namespace

template <>
struct ozmira_shared::codec::Describe<Calm> {
    static constexpr auto decl = record<Calm>("Calm").members();
};
template <>
struct ozmira_shared::codec::Describe<Throws> {
    static constexpr auto decl = record<Throws>("Throws").members();
};
template <>
struct ozmira_shared::codec::Describe<Choice> {
    // The names belong to the alternatives by position: "calm" to the first, "throws" to the
    // second. Reordering the variant without this list would change the written tags.
    static constexpr auto decl =
        adjacently_tagged<Choice>("Choice", "kind", "data", {"calm", "throws"});
};

namespace {

TEST(WriteText, AUnionWithoutAValueIsAnError) {
    Choice c;
    EXPECT_EQ(*codec::write_text(c), R"({"kind":"calm","data":{}})");
    // emplace destroys the Calm held so far before it builds the new alternative, so when that
    // constructor throws there is nothing left to fall back on.
    EXPECT_THROW(c.emplace<Throws>(1), std::runtime_error);
    ASSERT_TRUE(c.valueless_by_exception());
    const std::string expected =
        "invalid value: a union without a value, expected adjacently tagged enum Choice";
    EXPECT_EQ(codec::write_text(c).error().text(), expected);
    EXPECT_EQ(codec::to_value(c).error().text(), expected);
    // Flattened into a record, it fails the record's whole write, not just its own members.
    Event<Choice> wrapped;
    // The text must be the union's own, naming Choice and not the record around it, so the error
    // passes through the flattening unchanged.
    EXPECT_THROW(wrapped.payload.emplace<Throws>(1), std::runtime_error);
    EXPECT_EQ(codec::write_text(wrapped).error().text(), expected);
    EXPECT_EQ(codec::to_value(wrapped).error().text(), expected);
}

}  // namespace
