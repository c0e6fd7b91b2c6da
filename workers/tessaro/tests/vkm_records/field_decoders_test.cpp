// The shared VKM value rules: one table of value in, value or exact failure text out, for every
// lenient reader and the strict ranges; the same values read from text give the same outcome.
#include "adapters/vkm/dtos/decoders/field_decoders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "vkm_test_support.hpp"

namespace {

namespace decoders = tessaro::adapters::vkm::dtos::decoders;
namespace codec = ozmira_shared::codec;
using vkm_records_test::parsed;

// One member of each rule, so the text carrier is read through a record as the records do.
struct DecoderProbe {
    // Empty after a null or a blank text, and it then writes back as null, which is why those rows
    // expect "ok: null" and not a zero.
    std::optional<double> price;
    std::vector<std::string> list;
    std::string non_empty;
    // The rows expect its failures to name i128, not u64: -1 is a readable integer that ends up
    // empty, while 2.5 and a quoted 5 are refused as the wrong type.
    std::optional<std::uint64_t> open_interest;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    // Differs from open_interest on negatives: -1 is an error here, and just a null leaves it
    // empty.
    std::optional<std::uint64_t> u64;
    double f64 = 0;
    bool flag = false;
    std::vector<std::int32_t> i32_list;
    std::string or_empty;
    std::optional<__int128> i128;
};

}  // namespace

// The unnamed namespace is closed before this and reopened after it, because a specialization of a
// codec template cannot be declared inside an unrelated namespace.
template <>
struct ozmira_shared::codec::Describe<DecoderProbe> {
    using T = DecoderProbe;
    // Each member is defaulted so that a text holding one member still reads as a whole record.
    // The default covers absence alone: a null given to f64 or i32_list still reaches the reader
    // and fails. Members with a named rule use that decoder; the others use the codec's own reader
    // for their type.
    static constexpr auto decl =
        record<T>("DecoderProbe")
            .members(field("price", &T::price).with<decoders::LenientPrice>().defaulted(),
                     field("list", &T::list).with<decoders::LenientTextList>().defaulted(),
                     field("non_empty", &T::non_empty).with<decoders::NonEmptyText>().defaulted(),
                     field("open_interest", &T::open_interest)
                         .with<decoders::NarrowedOpenInterest>()
                         .defaulted(),
                     field("i32", &T::i32).defaulted(), field("i64", &T::i64).defaulted(),
                     field("u64", &T::u64).defaulted(), field("f64", &T::f64).defaulted(),
                     field("flag", &T::flag).defaulted(),
                     field("i32_list", &T::i32_list).defaulted(),
                     field("or_empty", &T::or_empty).with<decoders::StringOrEmpty>().defaulted(),
                     field("i128", &T::i128).defaulted());
};

namespace {

// Reads {"<member>": <value>} from the tree and from the text; both must agree. Returns "ok: "
// and the member as text, or the failure text.
std::string probe(const std::string& member, const std::string& value) {
    // The value is pasted in as raw JSON, so a text must bring its own quotes: member price with
    // value "12.5" in quotes gives {"price":"12.5"}, and without them gives a number.
    const std::string text = "{\"" + member + "\":" + value + "}";
    auto tree = codec::read_value<DecoderProbe>(parsed(text));
    auto direct = codec::read_text<DecoderProbe>(text);
    // A non-fatal check, since the fatal gtest macros cannot be used in a function that returns a
    // value. A disagreement is recorded and the function goes on with the tree's result.
    EXPECT_EQ(bool(tree), bool(direct)) << text;
    if (!tree) {
        // The direct error may be touched only when that read failed too; if it succeeded, the
        // check above has already recorded the mismatch.
        if (!direct) {
            EXPECT_EQ(tree.error().message, direct.error().message) << text;
        }
        return tree.error().message;
    }
    auto back = codec::to_value(*tree);
    EXPECT_TRUE(back);
    // Compares the two records whole, so a carrier that disturbed one of the untouched, defaulted
    // members would show up as well as one that misread the member under test.
    EXPECT_TRUE(direct && codec::to_value(*direct) == back) << text;
    const codec::Value* v = back->find(member);
    // A member name the record does not write gives "ok: ?", which matches no row, so a mistyped
    // name in the table fails instead of passing unnoticed.
    return "ok: " + (v ? codec::value_text(*v) : std::string("?"));
}

struct DecoderRow {
    const char* member;
    // Raw JSON, not the bare content. An escape written with two backslashes reaches the JSON
    // reader as an escape; one written with a single backslash is resolved by the compiler.
    const char* value;
    // Compared in full, so a change of wording in a reader's failure text breaks the row even when
    // the value is still refused.
    const char* outcome;
};

TEST(VkmFieldDecoders, ReadEachValueByItsRule) {
    // Overflow and underflow part ways in the price rows: 1e999 has no finite double and is
    // refused, while 1e-400 rounds to 0.0 and is accepted, keeping its sign when negative. Blank
    // means the Unicode White_Space set, so U+3000 is trimmed or counts as empty, but U+200B is
    // outside that set and makes a text non-empty. In the long list row, " b " is trimmed, 7
    // becomes "7", 1.50 becomes "1.5", and the blanks, true, null, list and object are dropped.
    const DecoderRow rows[] = {
        // lenient price: numbers, texts, blanks, and what is never a finite price
        {"price", "12.5", "ok: 12.5"},
        {"price", "\"12.5\"", "ok: 12.5"},
        {"price", "\" 12.5\\t\"", "ok: 12.5"},
        {"price", "\"\\u00a012.5\\u3000\"", "ok: 12.5"},
        {"price", "7", "ok: 7.0"},
        {"price", "-7", "ok: -7.0"},
        {"price", "null", "ok: null"},
        {"price", "\"\"", "ok: null"},
        {"price", "\" \\u2028 \"", "ok: null"},
        {"price", "\".5\"", "ok: 0.5"},
        {"price", "\"5.\"", "ok: 5.0"},
        {"price", "\"+5\"", "ok: 5.0"},
        {"price", "\"2.5E-4\"", "ok: 0.00025"},
        {"price", "\"1e3\"", "ok: 1000.0"},
        {"price", "\"-0\"", "ok: -0.0"},
        {"price", "\"1e-400\"", "ok: 0.0"},
        {"price", "\"-1e-400\"", "ok: -0.0"},
        {"price", "\"0.000e-999999999999\"", "ok: 0.0"},
        {"price", "\"1e999\"", "expected finite string price"},
        {"price", "\"inf\"", "expected finite string price"},
        {"price", "\"-Infinity\"", "expected finite string price"},
        {"price", "\"NaN\"", "expected finite string price"},
        {"price", "\"nAn\"", "expected finite string price"},
        {"price", "\"abc\"", "expected finite string price"},
        {"price", "\"1,5\"", "expected finite string price"},
        {"price", "\"1 000\"", "expected finite string price"},
        {"price", "\"0x10\"", "expected finite string price"},
        {"price", "\".\"", "expected finite string price"},
        {"price", "\"1e\"", "expected finite string price"},
        {"price", "\"1.2.3\"", "expected finite string price"},
        {"price", "\"12a\"", "expected finite string price"},
        {"price", "true", "expected numeric or string price"},
        {"price", "[]", "expected numeric or string price"},
        {"price", "{}", "expected numeric or string price"},
        // non-empty text: the full White_Space set counts as blank; kept untrimmed
        {"non_empty", "\" A1 \"", "ok: \" A1 \""},
        {"non_empty", "\"\"", "expected a non-empty string"},
        {"non_empty", "\" \"", "expected a non-empty string"},
        {"non_empty", "\"\\t\\n\"", "expected a non-empty string"},
        {"non_empty", "\"\\u0085\\u00a0\\u1680\\u2000\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\"",
         "expected a non-empty string"},
        {"non_empty", "\"\\u200b\"", "ok: \"\u200b\""},
        {"non_empty", "5", "invalid type: integer `5`, expected a string"},
        {"non_empty", "null", "invalid type: null, expected a string"},
        // text or empty
        {"or_empty", "null", "ok: \"\""},
        {"or_empty", "\" x \"", "ok: \" x \""},
        {"or_empty", "1", "invalid type: integer `1`, expected a string"},
        // lenient list: never fails
        {"list", "null", "ok: []"},
        {"list", "[]", "ok: []"},
        {"list", R"(["a"," b ","","  ",7,1.50,2.0,true,null,["c"],{"d":1}])",
         R"(ok: ["a","b","7","1.5","2.0"])"},
        {"list", "\"x\"", R"(ok: ["x"])"},
        {"list", "\"  \"", "ok: []"},
        {"list", "12", R"(ok: ["12"])"},
        {"list", "-12", R"(ok: ["-12"])"},
        {"list", "true", "ok: []"},
        {"list", "{}", "ok: []"},
        // number text layout
        {"list", "[100.0,1e15,1e16,1.5e20,0.001234,0.00001,0.000001,1.5e-7,-0.0,0.0,123.456]",
         R"(ok: ["100.0","1000000000000000.0","1e16","1.5e20","0.001234","0.00001","1e-6","1.5e-7","-0.0","0.0","123.456"])"},
        // strict ranges
        {"i32", "2147483647", "ok: 2147483647"},
        {"i32", "-2147483648", "ok: -2147483648"},
        {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
        {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
        {"i32", "5.0", "invalid type: floating point `5.0`, expected i32"},
        {"i32", "\"5\"", "invalid type: string \"5\", expected i32"},
        {"i64", "-9223372036854775808", "ok: -9223372036854775808"},
        {"i64", "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"u64", "null", "ok: null"},
        {"u64", "18446744073709551615", "ok: 18446744073709551615"},
        {"u64", "-1", "invalid value: integer `-1`, expected u64"},
        {"u64", "1.5", "invalid type: floating point `1.5`, expected u64"},
        {"i128", "-5", "ok: -5"},
        {"i128", "18446744073709551615", "ok: 18446744073709551615"},
        {"i128", "1e3", "invalid type: floating point `1000.0`, expected i128"},
        {"open_interest", "-1", "ok: null"},
        {"open_interest", "0", "ok: 0"},
        {"open_interest", "null", "ok: null"},
        {"open_interest", "2.5", "invalid type: floating point `2.5`, expected i128"},
        {"open_interest", "\"5\"", "invalid type: string \"5\", expected i128"},
        {"f64", "3", "ok: 3.0"},
        {"f64", "\"1.5\"", "invalid type: string \"1.5\", expected f64"},
        {"f64", "null", "invalid type: null, expected f64"},
        {"flag", "1", "invalid type: integer `1`, expected a boolean"},
        {"flag", "\"true\"", "invalid type: string \"true\", expected a boolean"},
        {"i32_list", "null", "invalid type: null, expected a sequence"},
        {"i32_list", "[1,\"x\"]", "invalid type: string \"x\", expected i32"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(probe(row.member, row.value), row.outcome) << row.member << " = " << row.value;
}

TEST(VkmFieldDecoders, APriceTextIsReadExactlyToTheNearestDouble) {
    // Starts false, so the first check that it is true proves the call sets it on success.
    bool ok = false;
    // Exact equality on purpose: a result one unit off in the last place would fail, which a
    // tolerance would hide.
    EXPECT_EQ(decoders::parse_price_text("0.1", ok), 0.1);
    EXPECT_TRUE(ok);
    // The largest finite double, which must not be mistaken for an overflow.
    EXPECT_EQ(decoders::parse_price_text("1.7976931348623157e308", ok), 1.7976931348623157e308);
    EXPECT_TRUE(ok);
    // Just past the largest double. The flag is still true from the call before, so the next check
    // proves that a failure clears it; the value returned with the failure is zero, which is what
    // makes this condition false.
    EXPECT_FALSE(decoders::parse_price_text("1.8e308", ok));
    EXPECT_FALSE(ok);
    // Rounds to the smallest subnormal double, so a reader that flushed subnormals to zero or
    // reported them as out of range would fail here.
    const auto tiny = decoders::parse_price_text("4.9e-324", ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(tiny, 4.9e-324);
}

}  // namespace
