// Name-order text: what the value tree's text is, written without the tree (flattened members,
// both union forms, maps, repeated names, extreme numbers), and the stamp it adds on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "records.hpp"

namespace {

using namespace fixture;
namespace codec = ozmira_shared::codec;

// Members whose text order differs from the declaration's, a map that keeps no order, a list of
// records and a union beside them.
struct Ladder {
    // In name order these come out as extra, levels, rows, trigger, zone, so a writer that simply
    // followed the declaration would differ from the tree at once.
    std::string zone;
    std::unordered_map<std::string, std::int64_t> levels;
    std::vector<Price> rows;
    std::optional<Operand> trigger;
    codec::Value extra;
};

}  // namespace

template <>
struct ozmira_shared::codec::Describe<Ladder> {
    // An absent trigger leaves no member at all, not a null, which is why the levels stamp case
    // below expects a text without it.
    static constexpr auto decl = record<Ladder>("Ladder").members(
        field("zone", &Ladder::zone), field("levels", &Ladder::levels),
        field("rows", &Ladder::rows), field("trigger", &Ladder::trigger).omit_when_absent(),
        field("extra", &Ladder::extra));
};

namespace {

// This is the reference side: the value is built into a tree and the tree is written. A failed
// build is recorded as a test failure and gives an empty text, so the result is never dereferenced
// without a value.
template <class T>
std::string tree_text(const T& value) {
    auto tree = codec::to_value(value);
    EXPECT_TRUE(tree) << tree.error().text();
    return tree ? codec::value_text(*tree) : std::string();
}

// The side under test writes the text straight from the value. A null stamp, the default, means
// that nothing is added.
template <class T>
std::string named_text(const T& value, const codec::TextStamp* stamp = nullptr) {
    auto text = codec::write_name_order_text(value, stamp);
    EXPECT_TRUE(text) << text.error().text();
    return text ? *text : std::string();
}

// The two functions hide the record's type, so values of many types can share one table.
struct Case {
    const char* name;
    std::function<std::string()> named;
    std::function<std::string()> tree;
};

// Each lambda holds its own copy of the value, so a case does not depend on the variable it was
// made from. Nothing is written until the loop calls them, which puts failures under the case's
// trace.
template <class T>
Case both(const char* name, T value) {
    return Case{name, [value] { return named_text(value); }, [value] { return tree_text(value); }};
}

Price every_member_price() {
    Price p;
    p.contract_id = "ESZ6";
    p.latency = Stamps{std::numeric_limits<std::uint64_t>::max(), 1766190000123, 0.25};
    p.last_price = -4875.25;
    p.volume = std::numeric_limits<std::int32_t>::min();
    p.status = Status::part_filled;
    p.legs = {Status::filled, std::nullopt};
    // In byte order "Beta" comes before "alpha", while an order that ignores case would put it
    // second, so both writers must sort alike. The values need a quote and a newline escaped and
    // carry a letter outside ASCII.
    p.labels = {{"zeta", "\"q\"\n"}, {"alpha", "\u00e9"}, {"Beta", ""}};
    p.halted = true;
    return p;
}

// Both forms of Scalars get the same values, so their ways of writing are tested on the same
// limits.
template <bool C>
Scalars<C> extreme_scalars() {
    Scalars<C> s;
    s.text = "t\x01";
    s.flag = true;
    // JSON has no spelling for NaN, so the two writers must agree on what they put in its place.
    s.f64 = std::nan("");
    s.i32 = std::numeric_limits<std::int32_t>::min();
    s.i64 = std::numeric_limits<std::int64_t>::min();
    s.u32 = std::numeric_limits<std::uint32_t>::max();
    s.u64 = std::numeric_limits<std::uint64_t>::max();
    s.optional_i64 = std::numeric_limits<std::int64_t>::max();
    s.optional_u64 = 9007199254740993ULL;  // past a double's exact integers
    s.optional_f64 = 1e-320;
    return s;
}

TEST(NameOrderText, IsTheTreesTextByteForByte) {
    Request amend = cancel_request();
    amend.action = AmendOrder{"A2", 1.0 / 3};
    Request fresh = cancel_request();
    fresh.target->worker_generation = std::numeric_limits<std::uint64_t>::max();
    fresh.action = NewOrder{"N1", OrderType::stop_limit, 0.1, -7};
    Event<Event<Stamps>> repeated;  // "target" twice: the tree keeps the one written last
    repeated.target = Target{"outer", "c0", 1};
    repeated.payload.target = Target{"inner", "c9", 2};
    // Negative zero compares equal to zero, so only the written text can show whether its sign was
    // kept.
    repeated.payload.payload = Stamps{1, std::nullopt, -0.0};
    // The same, among more members than a short object holds: three "target"s beside fourteen.
    Event<Event<Event<Scalars<false>>>> wide_repeated;
    wide_repeated.target = Target{"outer", "c0", 1};
    wide_repeated.payload.target = Target{"middle", "c5", 2};
    wide_repeated.payload.payload.target = Target{"inner", "c9", 3};
    wide_repeated.payload.payload.payload = extreme_scalars<false>();
    Ladder ladder;
    ladder.zone = "z";
    // Because 97 is prime and i stays below it, the 40 keys are all different, and they come out
    // of order: k0, k62, k27 and so on.
    for (int i = 0; i < 40; ++i) ladder.levels["k" + std::to_string(i * 7919 % 97)] = -i;
    ladder.rows = {every_member_price(), Price{}};
    ladder.trigger = Operand{MarketData{"NQH7", "bid"}};
    ladder.extra = *codec::parse_value(R"({"b":[1,{"d":2,"c":3}],"a":null})");
    Ladder deep = ladder;  // a map past what the in-place sort takes
    // The same holds for the prime 211: 200 more distinct keys, m0, m112, m13 and so on. None
    // meets a "k" key, so the map ends with 240 entries.
    for (int i = 0; i < 200; ++i) deep.levels["m" + std::to_string(i * 7919 % 211)] = i;
    Ladder bare;
    bare.trigger = Operand{Constant{2.5}};

    const std::vector<Case> cases = {
        both("every member kind", every_member_price()),
        both("defaults", Price{}),
        both("renamed record", PriceEnvelope{"md.ESZ6", every_member_price()}),
        both("adjacent union, cancel", cancel_request()),
        both("adjacent union, amend", amend),
        both("adjacent union, new, 64-bit max", fresh),
        both("flattened record", Event<Price>{Target{"vkm", "c1", 0}, every_member_price()}),
        both("flattened adjacent union", Event<Action>{std::nullopt, Action{NewOrder{}}}),
        both("repeated name through two flattenings", repeated),
        both("repeated name through three flattenings, past sixteen members", wide_repeated),
        both("internal union", Operand{MarketData{"ESZ6", "last"}}),
        both("optional record inside", Ack<Price>{true, every_member_price(), "e"}),
        both("plain scalars at their extremes", extreme_scalars<false>()),
        both("own codecs at their extremes", extreme_scalars<true>()),
        both("unordered map past the inline room, list of records, tree member", ladder),
        both("map past the in-place sort's room", deep),
        both("internal union in an optional, empty map", bare),
        both("list of unions", std::vector<Operand>{Constant{1}, MarketData{"a", "b"}}),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.named(), c.tree());
    }
}

// A stamp names the holder member, the member to add inside its object and the number to write. A
// member already present keeps its value: with 5 received and 7 stamped, 5 is written.
TEST(NameOrderText, StampsEveryHoldersObjectThatLacksTheMember) {
    struct StampCase {
        const char* name;
        codec::TextStamp stamp;
        Price price;
        const char* latency;  // the written "latency" member's value
    };
    Price received = Price{};
    received.latency.received_ms = 5;
    const std::vector<StampCase> cases = {
        {"added in its place", {"latency", "received_ms", 7}, Price{}, R"({"received_ms":7})"},
        {"one that is there is kept",
         {"latency", "received_ms", 7},
         received,
         R"({"received_ms":5})"},
        {"a new name sorts among the rest",
         {"latency", "s", 9},
         received,
         R"({"received_ms":5,"s":9})"},
        {"64-bit stamp",
         {"latency", "a", std::numeric_limits<std::uint64_t>::max()},
         Price{},
         R"({"a":18446744073709551615})"},
        {"another holder: nothing", {"labels_x", "a", 1}, Price{}, "{}"},
    };
    // The expected text is the unstamped one with only the latency object swapped. For the first
    // case "latency":{} becomes "latency":{"received_ms":7} and everything before and after stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = named_text(c.price, &c.stamp);
        const std::string plain = named_text(c.price);
        const std::string with = std::string(R"("latency":)") + c.latency;
        EXPECT_NE(text.find(with), std::string::npos) << text;
        // Nothing else changes.
        const auto at = plain.find(R"("latency":{)");
        ASSERT_NE(at, std::string::npos);
        // The first closing brace ends the object only because latency holds plain numbers here. A
        // nested object or a text with a brace in it would need a real search for the end.
        const auto end = plain.find('}', at);
        EXPECT_EQ(text, plain.substr(0, at) + with + plain.substr(end + 1));
    }
    // Only an object that is the holder's value itself: not one in a list under it, nor a
    // holder's object inside a tree member, nor a holder that is not an object.
    Ladder ladder;
    ladder.extra = *codec::parse_value(R"({"latency":{}})");
    const codec::TextStamp stamp{"rows", "x", 1};
    // The holder "rows" is a list, so the record inside it must not be stamped; likewise "zone"
    // below is a text with no object to add to.
    ladder.rows = {Price{}};
    EXPECT_EQ(named_text(ladder, &stamp), named_text(ladder));
    const codec::TextStamp on_text{"zone", "x", 1};
    EXPECT_EQ(named_text(ladder, &on_text), named_text(ladder));
    // A map is written as an object, so it does take the stamp: the empty levels become {"x":1}.
    // The expected text also shows the members in name order.
    const codec::TextStamp on_map{"levels", "x", 1};
    EXPECT_EQ(named_text(ladder, &on_map), R"({"extra":{"latency":{}},"levels":{"x":1},"rows":[)" +
                                               named_text(Price{}) + R"(],"zone":""})");
}

TEST(NameOrderText, AFailureIsTheTreesAndLeavesNoText) {
    Price bad = every_member_price();
    // The bad element follows two legs that can be written, so the failure comes partway through
    // the record. The caller must then get the error and no partial text, with the same message
    // the tree gives.
    bad.legs.push_back(static_cast<Status>(9));  // outside its declaration: no written form
    auto text = codec::write_name_order_text(bad);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), codec::to_value(bad).error().text());
}

}  // namespace
