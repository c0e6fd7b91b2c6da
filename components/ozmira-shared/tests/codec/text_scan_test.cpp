// Texts are scanned in blocks of sixteen and eight bytes, and the common member types are read in
// their plain form by the record reader itself: what stops a scan, and every UTF-8 sequence, must
// be found wherever it falls in a block, and the plain paths must read exactly what the general
// reader reads, errors and positions included.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "records.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using fixture::Scalars;
using fixture::Text;

// What users would see of one read: the text read, or the error.
template <class T>
std::string outcome(const std::string& in) {
    auto r = codec::read_text<T>(in);
    if (!r) return r.error().text();
    if constexpr (std::is_same_v<T, Text>)
        return "ok:" + r->text;
    else
        return "ok:" + *codec::write_text(*r);
}

std::string invalid_at(std::size_t column) {
    return "invalid unicode code point at line 1 column " + std::to_string(column);
}

TEST(TextScan, EveryStopByteIsFoundAtEveryOffsetOfABlock) {
    const std::string head = R"({"text":")";
    for (std::size_t offset = 0; offset <= 40; ++offset) {
        for (std::size_t tail = 0; tail <= 18; tail += 3) {
            const std::string before(offset, 'a');
            const std::string after(tail, 'b');
            SCOPED_TRACE("offset " + std::to_string(offset) + ", tail " + std::to_string(tail));
            // The closing quote.
            EXPECT_EQ(outcome<Text>(head + before + "\"}"), "ok:" + before);
            // An escape, then more text.
            EXPECT_EQ(outcome<Text>(head + before + "\\n" + after + "\"}"),
                      "ok:" + before + "\n" + after);
            EXPECT_EQ(outcome<Text>(head + before + "\\u00e9" + after + "\"}"),
                      "ok:" + before + "\xc3\xa9" + after);
            // DEL is plain text; a control byte is refused where it stands.
            EXPECT_EQ(outcome<Text>(head + before + "\x7f" + after + "\"}"),
                      "ok:" + before + "\x7f" + after);
            EXPECT_EQ(outcome<Text>(head + before + "\x01" + after + "\"}"),
                      "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                      "column " +
                          std::to_string(head.size() + offset + 1));
            // The end of the input inside the text.
            EXPECT_EQ(outcome<Text>(head + before + after),
                      "EOF while parsing a string at line 1 column " +
                          std::to_string(head.size() + offset + tail));
        }
    }
}

TEST(TextScan, Utf8IsCheckedAtEveryOffsetOfABlockInReadSkippedAndKeyTexts) {
    const std::vector<std::string> valid = {
        "\x7f",         "\xc2\x80",         "\xc3\xa9",         "\xdf\xbf",
        "\xe0\xa0\x80", "\xe2\x82\xac",     "\xed\x9f\xbf",     "\xee\x80\x80",
        "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
    };
    const std::vector<std::string> invalid = {
        "\x80",              // a continuation byte alone
        "\xbf",              //
        "\xc0\xaf",          // overlong forms
        "\xc1\xbf",          //
        "\xe0\x80\xaf",      //
        "\xf0\x80\x80\xaf",  //
        "\xed\xa0\x80",      // a surrogate
        "\xed\xbf\xbf",      //
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf5\x80\x80\x80",  //
        "\xfe",              //
        "\xff",              //
        "\xc3",              // cut short
        "\xe2\x82",          //
        "\xf0\x9f\x98",      //
        "\xc3\xc3\xa9",      // a lead byte where a continuation belongs
    };
    for (std::size_t offset = 0; offset <= 40; ++offset) {
        for (const std::size_t tail :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{23}}) {
            const std::string before(offset, 'a');
            const std::string after(tail, 'b');
            for (const auto& sequence : valid) {
                const std::string content = before + sequence + after;
                SCOPED_TRACE("valid, offset " + std::to_string(offset) + ", tail " +
                             std::to_string(tail));
                EXPECT_EQ(outcome<Text>(R"({"text":")" + content + "\"}"), "ok:" + content);
                EXPECT_EQ(outcome<Text>(R"({"x":")" + content + R"(","text":"t"})"), "ok:t");
                EXPECT_EQ(outcome<Text>(R"({")" + content + R"(":1,"text":"t"})"), "ok:t");
            }
            for (const auto& sequence : invalid) {
                const std::string content = before + sequence + after;
                SCOPED_TRACE("invalid, offset " + std::to_string(offset) + ", tail " +
                             std::to_string(tail));
                // Reported at the closing quote, whether the text is read, skipped or a key.
                EXPECT_EQ(outcome<Text>(R"({"text":")" + content + "\"}"),
                          invalid_at(9 + content.size() + 1));
                EXPECT_EQ(outcome<Text>(R"({"x":")" + content + R"(","text":"t"})"),
                          invalid_at(6 + content.size() + 1));
                EXPECT_EQ(outcome<Text>(R"({")" + content + R"(":1,"text":"t"})"),
                          invalid_at(2 + content.size() + 1));
            }
        }
    }
}

// A record in which every member holds a valid value, in compact form.
const std::vector<std::pair<std::string, std::string>> members = {
    {"text", R"("t")"},
    {"flag", "true"},
    {"f64", "1.5"},
    {"i32", "1"},
    {"i64", "1"},
    {"u32", "1"},
    {"u64", "1"},
    {"optional_text", R"("t")"},
    {"optional_flag", "false"},
    {"optional_f64", "2.5"},
    {"optional_i32", "2"},
    {"optional_i64", "2"},
    {"optional_u32", "2"},
    {"optional_u64", "2"},
};

// The record with member `which` holding `value` instead, as an object and as an array.
std::pair<std::string, std::string> with_value(std::size_t which, const std::string& value) {
    std::string object = "{", array = "[";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string& v = i == which ? value : members[i].second;
        if (i) object += ",", array += ",";
        object += "\"" + members[i].first + "\":" + v;
        array += v;
    }
    return {object + "}", array + "]"};
}

TEST(PlainMembers, ReadExactlyAsTheGeneralReaderReadsThem) {
    const std::vector<std::string> values = {
        // integers, in and out of every range
        "0",
        "-0",
        "00",
        "01",
        "1",
        "-1",
        "7",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "4294967295",
        "4294967296",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "99999999999999999999",
        "1234567890123456789",
        "12345678901234567890",
        // decimals: exact and not, with exponents, broken
        "1.5",
        "-1.5",
        "0.1",
        "-0.0",
        "6021.25",
        "0.30000000000000004",
        "9007199254740993",
        "9007199254740992.5",
        "123456789012345678.5",
        "0.0000000000000000000001",
        "1.00000000000000000000001",
        "1e2",
        "1E2",
        "1e-2",
        "1.5e3",
        "1e400",
        "-1e-400",
        "1.",
        "1.e5",
        ".5",
        "-",
        "-a",
        "1x",
        "1.5.5",
        "1-",
        // literals
        "null",
        "nul",
        "nulll",
        "true",
        "false",
        "tru",
        "fals",
        "truex",
        // texts
        R"("")",
        R"("abc")",
        R"("5")",
        R"("a\nb")",
        R"("\u00e9")",
        "\"\xc3\xa9\"",
        "\"\xff\"",
        "\"a\tb\"",
        R"("abc)",
        R"("abcdefghijklmnopqrstuvwxyz")",
        R"("abcdefghijklmnopqrstuvwxy\"z")",
        // other values and none
        "[1]",
        "{}",
        "",
        "}",
        // whitespace around a value
        " 1",
        "1 ",
        " null",
        "null ",
        " \"t\"",
        "\n1.5",
        "\ttrue",
    };
    for (std::size_t which = 0; which < members.size(); ++which) {
        for (const auto& value : values) {
            const auto [object, array] = with_value(which, value);
            SCOPED_TRACE(object);
            EXPECT_EQ(outcome<Scalars<false>>(object), outcome<Scalars<true>>(object));
            EXPECT_EQ(outcome<Scalars<false>>(array), outcome<Scalars<true>>(array));
        }
    }
    // The record as given reads whole, every member in its plain form.
    EXPECT_EQ(
        outcome<Scalars<false>>(with_value(0, R"("t")").first),
        R"(ok:{"text":"t","flag":true,"f64":1.5,"i32":1,"i64":1,"u32":1,"u64":1,"optional_text":"t",)"
        R"("optional_flag":false,"optional_f64":2.5,"optional_i32":2,"optional_i64":2,"optional_u32":2,)"
        R"("optional_u64":2})");
}

}  // namespace
