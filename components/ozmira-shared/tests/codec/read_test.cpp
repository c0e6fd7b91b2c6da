// Reading records from the three carriers: golden tables of input -> record or exact error text.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "records.hpp"

namespace {

using namespace fixture;
namespace codec = ozmira_shared::codec;

// The outcome of one read: "ok" or the error text users would see.
template <class T>
std::string from_text(std::string_view in) {
    // Parsing and reading are one call here, so the message can come from bad syntax or from the
    // record's own rules, and in both cases it carries a line and column.
    auto r = codec::read_text<T>(in);
    return r ? "ok" : r.error().text();
}

// Reads in two steps, first text to tree and then tree to record. A failure of the first step gets
// the prefix "unparsable: ", so a table row states which step refused the input. The flag picks
// buffered content or the value tree for both steps; the two must not be mixed.
template <class T>
std::string from_tree(std::string_view in, bool content) {
    auto v = content ? codec::parse_content(in) : codec::parse_value(in);
    if (!v) return "unparsable: " + v.error().text();
    auto r = content ? codec::read_content<T>(*v) : codec::read_value<T>(*v);
    return r ? "ok" : r.error().text();
}

// One input read on every carrier. `tree` and `content` default to the text's message without
// its position, which is what they give for every error that is not about JSON syntax.
struct ReadCase {
    const char* input;
    std::string text;
    const char* tree = nullptr;
    // When null, this falls back to the tree's expectation, not directly to `text`. A row that
    // overrides `tree` alone therefore changes both; a row where only buffered content differs has
    // to spell out all three.
    const char* content = nullptr;
};

std::string without_position(const std::string& s) {
    auto at = s.rfind(" at line ");
    return at == std::string::npos ? s : s.substr(0, at);
}

// Checks one table of inputs against the three carriers. The expectations are non-fatal, so one
// wrong row does not hide the rows after it, and the trace adds the input to a failure's message.
template <class T>
void run(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(from_text<T>(c.input), c.text);
        const std::string tree = c.tree ? c.tree : without_position(c.text);
        const std::string content = c.content ? c.content : tree;
        EXPECT_EQ(from_tree<T>(c.input, false), tree) << "value tree";
        EXPECT_EQ(from_tree<T>(c.input, true), content) << "buffered content";
    }
}

// The column counts what has been consumed when the error is found. In
// `{"desired_total":2147483648}` the last digit is column 27, so the number was read first; for
// `[1]` in the same place the error stands at column 17, the colon. A missing member is known only
// at the closing brace, and `{}` names the first one in declaration order. `1e2` is refused
// although it is whole, because an exponent makes it a floating point.
TEST(ReadRecord, ClosedRecordMembersLengthsAndTypes) {
    run<Guard>({
        {R"({"native_ids":["a"],"desired_total":2147483647,"reservation":"r"})", "ok"},
        {R"({"reservation":"r","native_ids":[],"desired_total":-2147483648})", "ok"},
        {R"([["a"],2,"r"])", "ok"},
        {R"({"reservation":"r","x":1})",
         "unknown field `x`, expected one of `native_ids`, `desired_total`, `reservation` at line "
         "1 column 22"},
        {R"({"Reservation":"r"})",
         "unknown field `Reservation`, expected one of `native_ids`, `desired_total`, "
         "`reservation` at line 1 column 14"},
        // A value tree cannot hold a name twice: the later value wins and the record misses a
        // member.
        {R"({"desired_total":1,"desired_total":1})",
         "duplicate field `desired_total` at line 1 column 34", "missing field `native_ids`",
         "duplicate field `desired_total`"},
        {R"({"native_ids":[],"reservation":"r"})",
         "missing field `desired_total` at line 1 column 35"},
        {R"({})", "missing field `native_ids` at line 1 column 2"},
        {R"([["a"],2])",
         "invalid length 2, expected struct AmendmentGuard with 3 elements at line 1 column 9"},
        {R"([])",
         "invalid length 0, expected struct AmendmentGuard with 3 elements at line 1 column 2"},
        {R"([["a"],2,"r",4])", "trailing characters at line 1 column 14",
         "invalid length 4, expected fewer elements in array",
         "invalid length 4, expected 3 elements in sequence"},
        {R"([["a"],2,"r",])", "trailing comma at line 1 column 14",
         "unparsable: trailing comma at line 1 column 14",
         "unparsable: trailing comma at line 1 column 14"},
        {R"({"desired_total":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 27"},
        {R"({"desired_total":-2147483649})",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 28"},
        {R"({"desired_total":1.0})",
         "invalid type: floating point `1.0`, expected i32 at line 1 column 20"},
        {R"({"desired_total":1e2})",
         "invalid type: floating point `100.0`, expected i32 at line 1 column 20"},
        {R"({"desired_total":"5"})",
         "invalid type: string \"5\", expected i32 at line 1 column 20"},
        // An array or object where a scalar belongs is reported before it is read.
        {R"({"desired_total":[1]})", "invalid type: sequence, expected i32 at line 1 column 17"},
        {R"({"native_ids":"a"})",
         "invalid type: string \"a\", expected a sequence at line 1 column 17"},
        {R"({"native_ids":null})", "invalid type: null, expected a sequence at line 1 column 18"},
        {R"({"native_ids":[1]})",
         "invalid type: integer `1`, expected a string at line 1 column 16"},
        {R"({"native_ids":[true]})",
         "invalid type: boolean `true`, expected a string at line 1 column 19"},
        {"5", "invalid type: integer `5`, expected struct AmendmentGuard at line 1 column 1"},
        {"null", "invalid type: null, expected struct AmendmentGuard at line 1 column 4"},
        {R"("x")", "invalid type: string \"x\", expected struct AmendmentGuard at line 1 column 3"},
        {"\n\n  {\"desired_total\": 1.5}",
         "invalid type: floating point `1.5`, expected i32 at line 3 column 23"},
    });
}

// The position points at where parsing had to stop. In `{"received_ms":01}` the zero is column 16
// and the digit that may not follow it is column 17. The byte ff cannot occur in UTF-8, and ed a0
// 80 would encode a surrogate, which UTF-8 forbids, so both strings are refused as invalid code
// points.
TEST(ReadRecord, SyntaxErrorsCarryLineAndColumn) {
    // Only the text carrier sees these; the tree carriers fail to parse the same way.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {R"({"received_ms":1)", "EOF while parsing an object at line 1 column 16"},
        {R"({"received_ms":1,})", "trailing comma at line 1 column 18"},
        {R"({"received_ms" 1})", "expected `:` at line 1 column 16"},
        {R"({"received_ms":1 "sent_ms":2})", "expected `,` or `}` at line 1 column 18"},
        {R"({received_ms:1})", "key must be a string at line 1 column 2"},
        {R"({"received_ms":})", "expected value at line 1 column 16"},
        {R"({"received_ms":tru})", "expected ident at line 1 column 19"},
        {R"({"received_ms":01})", "invalid number at line 1 column 17"},
        {R"({"chart_ms":1.})", "invalid number at line 1 column 15"},
        {R"({"chart_ms":1e400})", "number out of range at line 1 column 17"},
        {R"({"chart_ms":-})", "invalid number at line 1 column 14"},
        {R"({} x)", "trailing characters at line 1 column 4"},
        {R"({}{})", "trailing characters at line 1 column 3"},
        {"{}\n\n x", "trailing characters at line 3 column 2"},
        {R"([1,2)", "EOF while parsing a list at line 1 column 4"},
        {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
        {"{\"x\":\"abc", "EOF while parsing a string at line 1 column 9"},
        {R"({"x":"a\qb"})", "invalid escape at line 1 column 9"},
        {R"({"x":"\u12"})", "invalid escape at line 1 column 11"},
        {R"({"x":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
        {"{\"x\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"{\"x\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
        {"{\"x\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 10"},
    };
    // The record type hardly matters here, since the parser refuses the text whatever it is read
    // into. The value tree must therefore give the same message, position included, with just the
    // prefix that from_tree adds.
    for (const auto& [in, text] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(from_text<Stamps>(in), text);
        EXPECT_EQ(from_tree<Stamps>(in, false), std::string("unparsable: ") + text);
    }
}

// In the array form the reported length is the index of the first slot that has neither an element
// nor a default. `["c"]` gives 2, not 1, because slot 1 (latency) is defaulted and slot 2
// (last_price) is merely optional. Five elements are enough, as the three slots after them are
// defaulted. An integer of 2 to the 64th, one above the u64 maximum, is held as a double and so is
// refused for its type, not its value.
TEST(ReadRecord, OptionalDefaultedAndPositionalMembers) {
    run<Price>({
        {R"({"contract_id":"c","last_price":null})", "ok"},
        // Optional members may be missing in the object form...
        {R"({"contract_id":"c"})", "ok"},
        // ...but hold a slot in the array form unless defaulted.
        {R"(["c"])",
         "invalid length 2, expected struct MarketDataPrice with 8 elements at line 1 column 5"},
        {R"(["c",{}])",
         "invalid length 2, expected struct MarketDataPrice with 8 elements at line 1 column 8"},
        {R"(["c",{},null])",
         "invalid length 3, expected struct MarketDataPrice with 8 elements at line 1 column 13"},
        {R"(["c",{},null,null,null])", "ok"},
        {R"(["c",[1,2],1.5,7,"filled",[null,"working"],{"k":"v"},true])", "ok"},
        {R"(["c",{},1,2,"filled",[],{},true,0])", "trailing characters at line 1 column 33",
         "invalid length 9, expected fewer elements in array",
         "invalid length 9, expected 8 elements in sequence"},
        // A defaulted member that is not optional still refuses null.
        {R"({"contract_id":"c","halted":null})",
         "invalid type: null, expected a boolean at line 1 column 32"},
        {R"({"contract_id":"c","latency":null})",
         "invalid type: null, expected struct PipelineTimestamps at line 1 column 33"},
        {R"({"contract_id":null})", "invalid type: null, expected a string at line 1 column 19"},
        {R"({"contract_id":"c","halted":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 29"},
        {R"({"contract_id":"c","volume":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 38"},
        // Unknown members are skipped whatever they hold, nested arrays and objects included.
        {R"({"future":{"a":[1,{"b":null}],"c":"\u0041"},"contract_id":"c","future":2})", "ok"},
        {R"({"contract_id":"c","latency":{"received_ms":-1}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 46"},
        {R"({"contract_id":"c","latency":{"received_ms":1.5}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 47"},
        {R"({"contract_id":"c","latency":{"received_ms":18446744073709551616}})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 64"},
    });
}

// One input gathers the values that are easily damaged: both ends of integer ranges, a negative
// zero, an escaped surrogate pair that must become one four-byte character, a record in array form
// and an enumeration in object form.
TEST(ReadRecord, ValuesReadBackExactly) {
    auto p = codec::read_text<Price>(
        R"({"contract_id":"c\u00e9\ud83d\ude00\/","latency":[18446744073709551615,0],"last_price":-0,)"
        R"("volume":-2147483648,"status":{"part_filled":null},"legs":[null,"filled"],"labels":{"a":"1","a":"2"}})");
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->contract_id, "c\xc3\xa9\xf0\x9f\x98\x80/");
    EXPECT_EQ(p->latency.received_ms, 18446744073709551615ULL);
    EXPECT_EQ(p->latency.sent_ms, 0U);
    EXPECT_FALSE(p->latency.chart_ms);
    ASSERT_TRUE(p->last_price);
    // Negative and positive zero compare equal, so only the sign bit shows that the minus of `-0`
    // was kept.
    EXPECT_TRUE(std::signbit(*p->last_price));
    EXPECT_EQ(p->volume, -2147483648);
    EXPECT_EQ(p->status, Status::part_filled);
    EXPECT_EQ(p->legs, (std::vector<std::optional<Status>>{std::nullopt, Status::filled}));
    // A map keeps the later of two values under one name.
    EXPECT_EQ(p->labels, (std::map<std::string, std::string>{{"a", "2"}}));

    // A float member reads integers; the same record comes from every carrier.
    const char* text =
        R"({"contract_id":"c","last_price":1,"status":"filled","labels":{"a":"1","a":"2"}})";
    auto a = codec::read_text<Price>(text);
    // The parse results are dereferenced in place, which requires the text above to be valid JSON.
    auto b = codec::read_value<Price>(*codec::parse_value(text));
    auto c = codec::read_content<Price>(*codec::parse_content(text));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->last_price, 1.0);
    // The repeated label `a` reaches the map by different routes: the value tree has already
    // dropped the earlier value when it was parsed, while buffered content still holds both and
    // the later one wins as the map is filled.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
}

TEST(ReadRecord, DecimalsReadExactlyAsTheirCorrectlyRoundedValue) {
    // The reader builds short decimals from their digits in one pass; every number must still read
    // as the correctly rounded double (what std::from_chars gives), bit for bit.
    std::mt19937_64 random(20261217);
    // Reads one number through a record member and compares it with from_chars. The number must be
    // valid JSON and within the range of a double, or the read fails before any bits are compared.
    const auto check = [](const std::string& number) {
        double expected = 0;
        std::from_chars(number.data(), number.data() + number.size(), expected);
        auto read = codec::read_text<Sample>(R"({"value":)" + number + "}");
        ASSERT_TRUE(read) << number << ": " << read.error().text();
        std::uint64_t a, b;
        // The bits are compared instead of the doubles, because == would let a negative zero pass
        // for a positive one.
        std::memcpy(&a, &read->value, 8);
        std::memcpy(&b, &expected, 8);
        EXPECT_EQ(a, b) << number;
    };
    // These sit where rounding is hardest. 9007199254740993.0 is 2 to the 53rd plus 1, halfway
    // between two doubles, and must go to the even one, 9007199254740992. 1e22 is the largest
    // power of ten a double holds exactly, so 1e23 has to be rounded. The others include the
    // largest finite double, the smallest subnormal and the smallest normal one.
    for (const char* number :
         {"0.1", "-0.0", "6021.25", "9007199254740993.0", "9007199254740992.5", "1e22", "1e23",
          "1.7976931348623157e308", "4.9e-324", "123456789012345678901234567890.5",
          "0.30000000000000004", "1e-22", "1.0e-23", "2.2250738585072014e-308"})
        check(number);
    for (int i = 0; i < 20000; ++i) {
        std::string number = random() % 2 ? "-" : "";
        // The remainder is taken before the shift, so a value below 10 to the 18th loses 0 to 59
        // low bits. This spreads the integer part from 18 digits down to a bare 0 or 1 and leaves
        // no leading zeros, which JSON would refuse.
        number += std::to_string(random() % 1000000000000000000ULL >> (random() % 60));
        // Three numbers in four get a fraction of 1 to 18 digits. The rest stay without a point,
        // so integers read into a double are covered too.
        if (random() % 4) {
            number += '.';
            const int fraction = 1 + static_cast<int>(random() % 18);
            for (int k = 0; k < fraction; ++k) number += static_cast<char>('0' + random() % 10);
        }
        // The exponent runs from -30 to 29. With at most 18 integer digits the result stays far
        // inside the range of a double, so no number here can be refused as out of range.
        if (random() % 3 == 0) number += "e" + std::to_string(static_cast<int>(random() % 60) - 30);
        check(number);
    }
}

// An enumeration is given as its name, or as an object whose single key is the name and whose
// value is null. The text reader meets the value piece by piece, so for
// `{"filled":null,"working":null}` it stops at column 42, right after the first null, with a plain
// "expected value". The trees have the whole value at hand and can say what shape it has. Names
// match by exact case.
TEST(ReadRecord, UnitEnumerations) {
    // Through an optional member: null is absent, anything else is read as the enumeration.
    run<Price>({
        {R"({"contract_id":"c","status":"filled"})", "ok"},
        {R"({"contract_id":"c","status":{"filled":null}})", "ok"},
        {R"({"contract_id":"c","status":{"filled":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 39"},
        {R"({"contract_id":"c","status":{"filled":null,"working":null}})",
         "expected value at line 1 column 42",
         "invalid value: map, expected map with a single key"},
        {R"({"contract_id":"c","status":{}})", "expected value at line 1 column 30",
         "invalid value: map, expected map with a single key"},
        {R"({"contract_id":"c","status":6})", "expected value at line 1 column 29",
         "invalid type: integer `6`, expected string or map"},
        {R"({"contract_id":"c","status":["filled"]})", "expected value at line 1 column 29",
         "invalid type: sequence, expected string or map"},
        {R"({"contract_id":"c","status":"Filled"})",
         "unknown variant `Filled`, expected one of `working`, `part_filled`, `filled`, "
         "`cancelled` at line 1 column 36"},
        {R"({"contract_id":"c","status":{"filed":null}})",
         "unknown variant `filed`, expected one of `working`, `part_filled`, `filled`, `cancelled` "
         "at line 1 column 36"},
        // Buffered content also takes an empty object as the unit.
        {R"({"contract_id":"c","status":{"filled":{}}})",
         "invalid type: map, expected unit at line 1 column 38", "invalid type: map, expected unit",
         "ok"},
        {R"({"contract_id":"c","legs":["filled",null,"x"]})",
         "unknown variant `x`, expected one of `working`, `part_filled`, `filled`, `cancelled` at "
         "line 1 column 44"},
    });
}

// Messages use the name given in the type's description, here `Envelope`, and not the C++ name
// PriceEnvelope. Renaming the C++ type alone would leave these texts as they are.
TEST(ReadRecord, SerializedNameDiffersFromTypeName) {
    run<PriceEnvelope>({
        {"5", "invalid type: integer `5`, expected struct Envelope at line 1 column 1"},
        {R"(["s"])",
         "invalid length 1, expected struct Envelope with 2 elements at line 1 column 5"},
        {R"(["s",{"contract_id":"c"}])", "ok"},
    });
}

// The wrapper's own member is read where it stands, so the incomplete target is reported at column
// 32, its own closing brace. The flattened record's members are held back until the object ends:
// the bad `volume` is reported at the outer closing brace, also column 32 in its shorter input,
// and a repeated `contract_id` at column 37 instead of right after the second name. The value tree
// drops repeats while parsing, hence its "ok".
TEST(ReadRecord, FlattenedMemberTakesTheRemainingMembers) {
    run<Event<Price>>({
        {R"({"contract_id":"c","target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"last_price":1})",
         "ok"},
        {R"({"target":null,"contract_id":"c","other":1})", "ok"},
        {R"({"target":null})", "missing field `contract_id` at line 1 column 15"},
        {R"({"contract_id":"c","contract_id":"d"})",
         "duplicate field `contract_id` at line 1 column 37", "ok",
         "duplicate field `contract_id`"},
        {R"({"target":null,"target":null,"contract_id":"c"})",
         "duplicate field `target` at line 1 column 23", "ok", "duplicate field `target`"},
        {R"({"target":{"adapter_type":"vkm"},"contract_id":"c"})",
         "missing field `connection_id` at line 1 column 32"},
        {R"({"contract_id":"c","volume":1.5})",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 32"},
        // Object form only.
        {R"([null,"c"])", "invalid type: sequence, expected struct WorkerEvent at line 1 column 0"},
    });
    // The table proves only that the input is accepted. This reads its first input again to check
    // that the values reached the right side, wrapper or payload.
    auto e = codec::read_text<Event<Price>>(
        R"({"contract_id":"c","target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"last_price":1})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->payload.contract_id, "c");
    EXPECT_EQ(e->payload.last_price, 1.0);
    EXPECT_EQ(e->target->worker_generation, 3U);
}

// The tag decides how the payload is read, so a payload that comes first has to wait for it. With
// a repeated tag the carriers differ: text and buffered content refuse it, while the value tree
// has kept the later `add`, reads the payload as that variant and misses its `order_type`.
TEST(ReadRecord, FlattenedAdjacentUnionTakesItsTagAndContentBesideTheWrapper) {
    run<Event<Action>>({
        {R"({"target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"action_type":"cancel","payload":{"client_order_id":"A1"}})",
         "ok"},
        // Content before its tag, and members neither reads, anywhere.
        {R"({"payload":{"client_order_id":"A1"},"x":[1,{}],"action_type":"cancel","y":null})",
         "ok"},
        {R"({"target":null,"payload":{"client_order_id":"A1"}})",
         "missing field `action_type` at line 1 column 50"},
        {R"({"action_type":"cancel"})", "missing field `payload` at line 1 column 24"},
        {R"({"action_type":"close","payload":{}})",
         "unknown variant `close`, expected one of `add`, `cancel`, `amend` at line 1 column 36"},
        {R"({"action_type":"cancel","payload":{"order_type":"limit"}})",
         "missing field `client_order_id` at line 1 column 57"},
        {R"({"action_type":"cancel","action_type":"add","payload":{"client_order_id":"A1"}})",
         "duplicate field `action_type` at line 1 column 79", "missing field `order_type`",
         "duplicate field `action_type`"},
        // The wrapper's own member is not the union's: a target is still read as a target.
        {R"({"target":{"adapter_type":"vkm"},"action_type":"cancel","payload":{"client_order_id":"A1"}})",
         "missing field `connection_id` at line 1 column 32"},
    });
    // The hardest order for the reader: the payload comes first, the wrapper's target stands
    // between, and the tag comes last.
    auto e = codec::read_text<Event<Action>>(
        R"({"payload":{"client_order_id":"A1","price":2.5},"target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"action_type":"amend"})");
    ASSERT_TRUE(e) << e.error().text();
    // The expected Action holds an AmendOrder, so this checks the alternative that the tag `amend`
    // picked as well as the values in it.
    EXPECT_EQ(e->payload, Action(AmendOrder{"A1", 2.5}));
    EXPECT_EQ(e->target, (Target{"vkm", "c1", 3}));
}

// Here an empty object is refused by buffered content too, unlike the unit inside an enumeration's
// object form, which takes one. A missing `data` is accepted for the unit.
TEST(ReadRecord, UnitDataAcceptsOnlyNull) {
    run<Ack<codec::Unit>>({
        {R"({"success":true,"data":null})", "ok"},
        {R"({"success":true})", "ok"},
        {R"({"success":true,"data":{}})", "invalid type: map, expected unit at line 1 column 23"},
        {R"({"success":true,"data":0})",
         "invalid type: integer `0`, expected unit at line 1 column 24"},
    });
    // The same wrapper with a record as its data: the data then follows that record's rules, and
    // its missing member is reported at the inner closing brace, column 41.
    run<Ack<Guard>>({
        {R"({"success":false,"data":{"native_ids":[],"desired_total":1,"reservation":""}})", "ok"},
        {R"({"success":false,"data":{"native_ids":[]}})",
         "missing field `desired_total` at line 1 column 41"},
    });
}

TEST(ReadRecord, NestingLimit) {
    // 127 open arrays read; the 128th is refused, also inside a member no record reads.
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    // One bracket more than the limit allows. The error is raised as the 128th bracket opens,
    // hence column 128, without waiting for the rest.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(codec::parse_value(ok));
    EXPECT_EQ(codec::parse_value(deep).error().text(),
              "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(from_text<std::vector<codec::Value>>(deep),
              "recursion limit exceeded at line 1 column 128");
    const std::string skipped =
        R"({"contract_id":"c","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
    // The limit counts the enclosing object as well. The text before the brackets is 23 characters
    // and the object takes one level, so the 127th bracket is the 128th level, at column 23 + 127
    // = 150.
    EXPECT_EQ(from_text<Price>(skipped), "recursion limit exceeded at line 1 column 150");
    const std::string broken =
        R"({"contract_id":"c","x":)" + std::string(50, '[') + std::string(49, ']') + "}";
    // A skipped member is still checked for syntax. Of the 50 arrays 49 are closed, so the brace
    // at column 23 + 50 + 49 + 1 = 123 arrives while one array is open.
    EXPECT_EQ(from_text<Price>(broken), "expected `,` or `]` at line 1 column 123");
}

TEST(ReadRecord, ASkipCountsItsNestingAndRefusesWhatParseValueRefuses) {
    // What a reader passes over counts against the limit from the top, with parse_value's text:
    // no reader takes an input that the value tree refuses.
    const auto nest = [](std::size_t n, std::string_view open, std::string_view inner,
                         std::string_view close) {
        // Repeats the opening text n times, then puts in the inner text, then closes n times: n =
        // 2 with brackets around 1 gives `[[1]]`. The inner text adds a level of its own when it
        // is `{}`, so 127 objects around `{}` make 128 levels and are refused, while 127 around 1
        // are accepted.
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += open;
        out += inner;
        for (std::size_t i = 0; i < n; ++i) out += close;
        return out;
    };
    // The mixed shapes show that arrays and objects share one count. An object around 126 arrays
    // makes 127 levels and passes; around 127 arrays it makes 128 and fails. The rows with `},
    // [[]]]` go on after the deep part, so a count that was not lowered on closing would refuse
    // the shallow arrays that follow.
    const std::vector<std::string> texts{
        nest(127, "[", "", "]"),
        nest(128, "[", "", "]"),
        nest(127, R"({"a":)", "1", "}"),
        nest(128, R"({"a":)", "1", "}"),
        nest(127, R"({"a":)", "{}", "}"),
        R"({"a":)" + nest(126, "[", "", "]") + "}",
        R"({"a":)" + nest(127, "[", "", "]") + "}",
        R"({"a":[)" + nest(125, "[", "{}", "]") + "]}",
        R"({"a":[)" + nest(126, "[", "{}", "]") + "]}",
        R"([{"b":)" + nest(125, "[ ", "", " ]") + "}, [[]]]",
        R"([{"b":)" + nest(126, "[ ", "", " ]") + "}, [[]]]",
        nest(200, "[", "", "]"),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        // The reader is driven directly, so the skip is tested without a record around it. finish
        // runs only if the skip succeeded, and the error taken below belongs to whichever of the
        // two failed.
        codec::detail::TextReader reader(text);
        const bool skipped = reader.skip_value() && reader.finish();
        const auto parsed = codec::parse_value(text);
        // Fatal, because when one side accepts and the other refuses there is no pair of messages
        // to compare.
        ASSERT_EQ(skipped, parsed.has_value());
        if (!skipped) {
            EXPECT_EQ(reader.take_error().text(), parsed.error().text());
        }
    }
}

TEST(ReadRecord, UnknownMembersCountTheirNestingInEveryRecordForm) {
    // A member no record reads is skipped while it nests within the limit, and refused as the
    // value tree refuses it once it nests deeper: in a plain record, in the members held back for
    // a flattened record or an internally tagged variant, and in a payload held before its tag.
    const auto deep = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // One way of reading, paired with a builder that puts n nested arrays in a place that reader
    // passes over. The builders refer to the lambda above, so the cases must not outlive this test
    // body.
    struct Case {
        std::string name;
        std::function<std::string(std::string_view)> read;
        std::function<std::string(std::size_t)> text;
        std::size_t within;  // the deepest skipped nesting the limit lets through
    };
    // The expected depths follow from what encloses the arrays. An unknown member of the outer
    // object has one level above it, which leaves 127 - 1 = 126. Inside the payload there are two
    // objects above it, which leaves 125.
    const std::vector<Case> cases = {
        {"record", from_text<Price>,
         [&](std::size_t n) { return R"({"contract_id":"c","x":)" + deep(n) + "}"; }, 126},
        {"flattened", from_text<Event<Price>>,
         [&](std::size_t n) { return R"({"contract_id":"c","x":)" + deep(n) + "}"; }, 126},
        {"internally tagged", from_text<Operand>,
         [&](std::size_t n) { return R"({"x":)" + deep(n) + R"(,"kind":"constant","value":1})"; },
         126},
        {"payload before its tag", from_text<Action>,
         [&](std::size_t n) {
             return R"({"payload":{"client_order_id":"A1","y":)" + deep(n) +
                    R"(},"action_type":"cancel"})";
         },
         125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(c.text(c.within)), "ok");
        // One level past the limit must fail with the same text and position as parse_value gives.
        // The 5000 levels further down show that the place of the error depends on the limit and
        // not on how deep the input goes on.
        const std::string refused = c.text(c.within + 1);
        const auto parsed = codec::parse_value(refused);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(c.read(refused), parsed.error().text());
        EXPECT_EQ(c.read(c.text(5000)), codec::parse_value(c.text(5000)).error().text());
    }
    // What is read counts against the limit from the top of the document, held back or not.
    const std::string deep_label = R"({"contract_id":"c","labels":{"a":)" + deep(200) + "}}";
    // The flattened record's members are held back before their types are looked at, so the
    // nesting limit is hit first: 33 characters and two objects come before the arrays, and the
    // 126th bracket is level 128, at column 33 + 126 = 159.
    EXPECT_EQ(from_text<Event<Price>>(deep_label), "recursion limit exceeded at line 1 column 159");
    // Read directly, the label's value is known to have to be a string, so the first bracket is
    // refused before it is consumed and the depth behind it plays no part.
    EXPECT_EQ(from_text<Price>(deep_label),
              "invalid type: sequence, expected a string at line 1 column 33");
    // A payload before its tag is held back in the same way. Eleven characters and one object
    // precede the arrays, so the 127th bracket is level 128, at column 11 + 127 = 138.
    EXPECT_EQ(from_text<Action>(R"({"payload":)" + deep(130) + R"(,"action_type":"cancel"})"),
              "recursion limit exceeded at line 1 column 138");
}

// The count in a cut message is the full length in bytes, and the column still points past the
// whole value: 17 characters, then 1048576 and two quotes, give 1048595. For a string the count
// stands after the closing quote; for a field or variant name it stands inside the backticks.
TEST(ReadRecord, LongValuesAreQuotedCutInErrors) {
    const std::string huge(1 << 20, 'a');
    const std::string quoted = std::string(codec::detail::quote_limit, 'a');
    EXPECT_EQ(from_text<Guard>(R"({"desired_total":")" + huge + R"("})"),
              "invalid type: string \"" + quoted +
                  "\"... (1048576 bytes), expected i32 at line 1 column 1048595");
    EXPECT_EQ(from_tree<Guard>(R"({"desired_total":")" + huge + R"("})", false),
              "invalid type: string \"" + quoted + "\"... (1048576 bytes), expected i32");
    EXPECT_EQ(from_text<Guard>(R"({")" + huge + R"(":1})"),
              "unknown field `" + quoted +
                  "... (1048576 bytes)`, expected one of `native_ids`, `desired_total`, "
                  "`reservation` at line 1 column 1048579");
    EXPECT_EQ(from_text<Price>(R"({"contract_id":"c","status":")" + huge + R"("})"),
              "unknown variant `" + quoted +
                  "... (1048576 bytes)`, expected one of `working`, `part_filled`, `filled`, "
                  "`cancelled` at line 1 column 1048606");
    // The cut never splits a character: "é" straddling the limit is left out whole.
    const std::string straddling =
        std::string(codec::detail::quote_limit - 1, 'a') + "\xc3\xa9" + "tail";
    // The value is quote_limit - 1 letters, two bytes for the accented one and four for "tail".
    // The literal 2053 thus ties this row to a quote_limit of 2048: 2047 + 2 + 4. A change of the
    // limit has to change this text as well. The accented letter would take bytes 2048 and 2049,
    // so the quotation ends after 2047.
    EXPECT_EQ(from_tree<Guard>(R"({"desired_total":")" + straddling + R"("})", false),
              "invalid type: string \"" + std::string(codec::detail::quote_limit - 1, 'a') +
                  "\"... (2053 bytes), expected i32");
    // A value up to the limit keeps its exact text.
    EXPECT_EQ(from_tree<Guard>(R"({"desired_total":")" + quoted + R"("})", false),
              "invalid type: string \"" + quoted + "\", expected i32");
}

TEST(ReadRecord, ObjectsOfManyMembersAreBuiltInOnePass) {
    // Members in descending order once cost a sorted insert each: minutes for this many.
    constexpr int count = 500000;
    std::string text = "{";
    for (int i = count - 1; i >= 0; --i) {
        text += "\"k";
        std::string digits = std::to_string(i);
        // Padding to six digits makes the order of names match the order of numbers, as in
        // `k000008` before `k000010`. The checks by position below rely on this, and the count
        // must stay at or below a million for the digits to fit.
        text += std::string(6 - digits.size(), '0') + digits;
        text += "\":";
        text += std::to_string(i);
        // A comma follows each generated member, the last one too, because one more member is
        // appended after the loop.
        text += ",";
    }
    text += R"("k000007":"last"})";  // a repeated name keeps the later value
    auto tree = codec::parse_value(text);
    ASSERT_TRUE(tree) << tree.error().text();
    const auto& members = tree->as_object();
    // The text holds count + 1 members, and the repeated name must have been merged into one.
    ASSERT_EQ(members.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(members.front().first, "k000000");
    EXPECT_EQ(members.back().first, "k499999");
    // Position 7 is `k000007`, whose number has been replaced by the later "last". Its neighbour
    // at position 8 still has its own number, so the merge did not shift the values.
    EXPECT_EQ(members[7].second, codec::Value("last"));
    EXPECT_EQ(members[8].second, codec::Value(8));
    // The same from buffered content (document order) to a tree.
    auto content = codec::parse_content(text);
    ASSERT_TRUE(content);
    // Reading content into a Value does the sorting and merging that parse_value does while
    // parsing, so both routes have to end in equal trees.
    auto layout = codec::read_content<codec::Value>(*content);
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, *tree);
}

// The second text of a row is the first one sorted by name with repeats removed. `a` comes before
// `ab`, which comes before `b`, and the inner object of that row is sorted and merged as well. In
// the ten-member rows the repeats stand far apart: `h` is 2 near the start and 10 at the end, and
// 10 has to remain.
TEST(ReadRecord, TreeObjectsAreSortedWithTheLaterOfRepeatedNames) {
    // Few members and many are sorted differently; both keep the later of a repeated name.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"c":1,"a":2,"c":3,"b":4,"a":5})", R"({"a":5,"b":4,"c":3})"},
        {R"({"ab":1,"a":2,"b":{"y":1,"x":2,"y":3}})", R"({"a":2,"ab":1,"b":{"x":2,"y":3}})"},
        {R"({"i":1,"h":2,"g":3,"f":4,"e":5,"d":6,"c":7,"b":8,"a":9,"h":10})",
         R"({"a":9,"b":8,"c":7,"d":6,"e":5,"f":4,"g":3,"h":10,"i":1})"},
        {R"({"k":0,"j":1,"k":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,"k":9})",
         R"({"d":8,"e":7,"f":6,"g":5,"h":4,"i":3,"j":1,"k":9})"},
    };
    // Both texts go through the same parser, so the expected one has to be free of repeats and
    // already in order; otherwise a fault in sorting could cancel out in the comparison.
    for (const auto& [text, sorted] : cases) {
        auto tree = codec::parse_value(text);
        auto expected = codec::parse_value(sorted);
        ASSERT_TRUE(tree && expected) << text;
        EXPECT_EQ(*tree, *expected) << text;
    }
}

// The tag may be the variant's name or its index: 0 is `market_data`, 1 is `constant`, and 2 is
// past the end. The tag can stand anywhere among the members, so they are held until the object
// ends, and a bad tag is reported at the closing brace, as at column 20 for
// `{"kind":2,"value":1}`. In the array form the tag is the first element and the variant's members
// follow it.
TEST(ReadRecord, InternallyTaggedFromBufferedMembers) {
    run<Operand>({
        {R"({"value":1.5,"kind":"constant"})", "ok"},
        {R"({"kind":1,"value":1.5})", "ok"},
        {R"({"kind":0,"contract_id":"c","field":"last"})", "ok"},
        {R"({"kind":2,"value":1})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 20"},
        {R"({"kind":"Constant","value":1})",
         "unknown variant `Constant`, expected `market_data` or `constant` at line 1 column 29"},
        {R"({"value":1})", "missing field `kind` at line 1 column 11"},
        {R"({"kind":"constant"})", "missing field `value` at line 1 column 19"},
        {R"({"kind":"constant","kind":"constant","value":1})",
         "duplicate field `kind` at line 1 column 47", "ok", "duplicate field `kind`"},
        {R"(["constant",2.5])", "ok"},
        {"true",
         "invalid type: boolean `true`, expected internally tagged enum MonitorOperand at line 1 "
         "column 4"},
    });
}

// Which names are known depends on the tag, so a stray member can be judged only once the object
// has ended. With `force` last or first, the error stands at the closing brace, column 42 or 47,
// and lists the fields of the chosen variant alone.
TEST(ReadRecord, InternallyTaggedStrictAlternativesSeeEveryMember) {
    // A member that no alternative reads is refused from text as from a tree, wherever it stands,
    // however deeply it nests; the members of the other alternative are refused too. (A tree keeps
    // the later of a repeated tag, so it reads the second variant's members.)
    run<StrictOperand>({
        {R"({"kind":"constant","value":1})", "ok"},
        {R"({"value":1,"kind":"constant"})", "ok"},
        {R"({"kind":"constant","value":1,"force":true})",
         "unknown field `force`, expected `value` at line 1 column 42"},
        {R"({"force":{"a":[1]},"kind":"constant","value":1})",
         "unknown field `force`, expected `value` at line 1 column 47"},
        {R"({"kind":"constant","contract_id":"c","value":1})",
         "unknown field `contract_id`, expected `value` at line 1 column 47"},
        {R"({"kind":"market_data","contract_id":"c","kind":"constant"})",
         "duplicate field `kind` at line 1 column 58",
         "unknown field `contract_id`, expected `value`", "duplicate field `kind`"},
    });
}

// The order changes the position of the error, not its text. With the tag first, the payload is
// read in place and `force` is refused right after its name, at column 44. With the payload first,
// it is judged when the outer object closes, at column 51.
TEST(ReadRecord, AdjacentlyTaggedStrictPayloadsSeeEveryMemberBeforeTheirTag) {
    // A payload that comes before its tag is held whole, so its unknown member is refused there as
    // where the tag comes first.
    run<StrictPayload>({
        {R"({"data":{"value":1},"kind":"constant"})", "ok"},
        {R"({"kind":"constant","data":{"value":1,"force":true}})",
         "unknown field `force`, expected `value` at line 1 column 44"},
        {R"({"data":{"value":1,"force":true},"kind":"constant"})",
         "unknown field `force`, expected `value` at line 1 column 51"},
    });
}

}  // namespace

// A repeated element is merged without an error, unlike a repeated record member. The set is
// sorted, so `["b","a","b"]` is written back as `["a","b"]`, and the original order and count are
// lost.
TEST(ReadCollections, OrderedSetKeepsEachValueOnceInAscendingOrder) {
    using Ids = std::set<std::string>;
    for (const bool content : {false, true}) {
        auto tree = content ? codec::parse_content(R"(["b","a","b"])")
                            : codec::parse_value(R"(["b","a","b"])");
        ASSERT_TRUE(tree);
        auto read = content ? codec::read_content<Ids>(*tree) : codec::read_value<Ids>(*tree);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, (Ids{"a", "b"}));
    }
    auto read = codec::read_text<Ids>(R"(["b","a","b"])");
    ASSERT_TRUE(read);
    EXPECT_EQ(*codec::write_text(*read), R"(["a","b"])");
    EXPECT_EQ(*codec::to_value(*read), codec::parse_value(R"(["a","b"])").value());
    // The same texts as a list gives.
    EXPECT_EQ(from_text<std::vector<std::string>>(R"({"a":1})"), from_text<Ids>(R"({"a":1})"));
    // An object is refused before its brace is consumed, hence column 0, while a wrong element is
    // reported after it has been read, at column 6.
    run<Ids>({
        {R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"(["a",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
    });
}

// A record whose own default differs from what its parent gives it: a nested record that is
// present is read whole, so a member it leaves out takes the nested type's default, not the
// parent's (only a missing nested record keeps the parent's value).
struct Window {
    // These zeros are what a present window falls back to, and they differ on purpose from the
    // sizes Screen gives its own windows, so a test can tell which default was used.
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Window&, const Window&) = default;
};
// Covers the three ways a record can be nested: directly, in an optional and in a list. Each has a
// non-empty default, so a value left over from the parent would show up in the comparison.
struct Screen {
    Window main{800, 600};
    std::optional<Window> popup = Window{300, 200};
    std::vector<Window> others = {Window{1, 2}};
    friend bool operator==(const Screen&, const Screen&) = default;
};

// Both members are defaulted, so a window may leave out either one in the object form, or its tail
// in the array form, as `[5]` does.
template <>
struct ozmira_shared::codec::Describe<Window> {
    static constexpr auto decl = record<Window>("Window").members(
        field("width", &Window::width).defaulted(), field("height", &Window::height).defaulted());
};
template <>
struct ozmira_shared::codec::Describe<Screen> {
    static constexpr auto decl = record<Screen>("Screen").members(
        field("main", &Screen::main).defaulted(), field("popup", &Screen::popup).defaulted(),
        field("others", &Screen::others).defaulted());
};

TEST(ReadNested, APresentRecordIsReadWholeNotOverItsParentsDefault) {
    const Screen missing{};
    // The zeros are the point of the test: a width of 5 alone must give a height of 0, not the 600
    // of the parent's default, and the popup's missing width must be 0, not 300. The list holds
    // just the window read, not the default one with it appended.
    const Screen fresh{Window{5, 0}, Window{0, 7}, {Window{9, 0}}};
    for (const bool content : {false, true}) {
        auto tree =
            content ? codec::parse_content(
                          R"({"main":{"width":5},"popup":{"height":7},"others":[{"width":9}]})")
                    : codec::parse_value(
                          R"({"main":{"width":5},"popup":{"height":7},"others":[{"width":9}]})");
        ASSERT_TRUE(tree);
        auto read = content ? codec::read_content<Screen>(*tree) : codec::read_value<Screen>(*tree);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, fresh) << (content ? "content" : "tree");
    }
    // A null popup and a missing one differ: null clears the optional, while a missing member
    // keeps the 300 by 200 default. An empty object counts as present, so `{"main":{}}` gives a
    // window of 0 by 0 and leaves the other two members at Screen's defaults.
    const std::pair<const char*, Screen> rows[] = {
        {R"({})", missing},
        {R"({"main":{"width":5},"popup":{"height":7},"others":[{"width":9}]})", fresh},
        {R"([[5],{"height":7},[[9]]])", fresh},
        {R"({"main":{}})", Screen{Window{}, missing.popup, missing.others}},
        {R"({"popup":null})", Screen{missing.main, std::nullopt, missing.others}},
    };
    for (const auto& [text, want] : rows) {
        auto read = codec::read_text<Screen>(text);
        ASSERT_TRUE(read) << text << ": " << read.error().text();
        EXPECT_EQ(*read, want) << text;
    }
}

TEST(ReadCollections, OptionalAnyValue) {
    static_assert(std::is_default_constructible_v<codec::Value>);
    // A Value can itself hold null, so null could mean two things here. The optional takes it: the
    // result is an empty optional and not one that holds a null Value.
    auto none = codec::read_text<std::optional<codec::Value>>("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto some = codec::read_text<std::optional<codec::Value>>(R"({"b":[1,2.5],"a":"x"})");
    // Two things are checked: that the read succeeded and that the optional it returned is
    // engaged. The double dereference below depends on both.
    ASSERT_TRUE(some && *some);
    // The names come out as `a`, `b` although the input has `b` first, so a Value read straight
    // from text has its members sorted like a parsed tree.
    EXPECT_EQ(codec::value_text(**some), R"({"a":"x","b":[1,2.5]})");
}
