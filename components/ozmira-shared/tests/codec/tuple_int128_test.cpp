// Fixed-size tuples and 128-bit integers: text and value tree in, value or exact error text out;
// what reads writes back the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using OrderRef =
    std::tuple<std::string, std::string, std::string, std::int32_t, std::int32_t, std::string>;

// Reduces a read to "ok" or the full error text, position included, so that one string per table
// row states the outcome. The value read is not compared here.
template <class T>
std::string tuple_case_text(std::string_view in) {
    auto r = codec::read_text<T>(in);
    return r ? "ok" : r.error().text();
}

// Parses the input to a value tree first and reads T from that; "unparsable" keeps a syntax error
// apart from an error of the tuple reader. The failure's path is appended to `path_text`, an index
// as [4] and a key as .name, so the caller must pass an empty string; null leaves the path out.
template <class T>
std::string tuple_case_tree(std::string_view in, std::string* path_text = nullptr) {
    auto v = codec::parse_value(in);
    if (!v) return "unparsable";
    std::vector<codec::detail::PathSegment> path;
    auto r = codec::read_value_tracked<T>(*v, path);
    if (path_text)
        for (const auto& s : path)
            *path_text += s.is_index ? "[" + std::to_string(s.index) + "]" : "." + s.key;
    return r ? "ok" : r.error().text();
}

TEST(CodecTuple, ReadsExactlyItsElementsFromText) {
    struct Row {
        const char* in;
        const char* text;
    };
    // A column counts what was consumed when the error arose: `null` is reported after its four
    // letters, `{}` before its brace, hence column 0. A list that is too short fails at its
    // closing bracket, so four elements in 15 characters give column 15. A seventh element is
    // reported as trailing characters, at the element itself.
    const Row rows[] = {
        {R"(["a","b","20250101",1,2,"12"])", "ok"},
        {R"( [ "a" , "b" , "c" , -2147483648 , 2147483647 , "" ] )", "ok"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{}", "invalid type: map, expected a tuple of size 6 at line 1 column 0"},
        {"null", "invalid type: null, expected a tuple of size 6 at line 1 column 4"},
        {"[]", "invalid length 0, expected a tuple of size 6 at line 1 column 2"},
        {R"(["a","b","c",1])", "invalid length 4, expected a tuple of size 6 at line 1 column 15"},
        // The five-element form of an exchange order number stops at its fourth element.
        {R"(["a","b","c","SHFE","123"])",
         "invalid type: string \"SHFE\", expected i32 at line 1 column 19"},
        {R"(["a","b","c",1,2,"r",7])", "trailing characters at line 1 column 22"},
        {R"(["a","b","c",2147483648,2,"r"])",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 23"},
        {R"(["a","b","c",1.0,2,"r"])",
         "invalid type: floating point `1.0`, expected i32 at line 1 column 16"},
        {R"([1,"b","c",1,2,"r"])",
         "invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"(["a","b","c",1,2,"r"] x)", "trailing characters at line 1 column 23"},
        {R"(["a","b","c",1,2,"r",])", "trailing comma at line 1 column 22"},
        {R"(["a","b","c",1,2,"r")", "EOF while parsing a list at line 1 column 20"},
    };
    for (const auto& row : rows) EXPECT_EQ(tuple_case_text<OrderRef>(row.in), row.text) << row.in;
}

TEST(CodecTuple, ReadsFromAValueTreeWithThePathOfTheFailure) {
    struct Row {
        const char* in;
        const char* text;
        const char* path;
    };
    // Tree errors carry no line or column, so the path tells where the failure is. A wrong length
    // or a value that is no list concerns the whole tuple and leaves the path empty; a bad fifth
    // element gives the zero-based [4]. Seven elements are a length error here, unlike in text.
    const Row rows[] = {
        {R"(["a","b","c",1,2,"r"])", "ok", ""},
        {R"(["a","b"])", "invalid length 2, expected a tuple of size 6", ""},
        {R"(["a","b","c",1,2,"r",3])", "invalid length 7, expected fewer elements in array", ""},
        {R"(["a","b","c",1,"x","r"])", "invalid type: string \"x\", expected i32", "[4]"},
        {R"("x")", "invalid type: string \"x\", expected a tuple of size 6", ""},
    };
    for (const auto& row : rows) {
        // Fresh for each row, because the helper appends to it.
        std::string path;
        EXPECT_EQ(tuple_case_tree<OrderRef>(row.in, &path), row.text) << row.in;
        EXPECT_EQ(path, row.path) << row.in;
    }
}

// The sample holds quotes that need escaping, a negative number and a text with leading zeros,
// which must stay a text. The direct writer and the tree's writer must give the same output.
TEST(CodecTuple, WritesWhatItReads) {
    const OrderRef ref{"front \"1\"", "session", "20250101", -4, 7, "000012"};
    auto text = codec::write_text(ref);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"(["front \"1\"","session","20250101",-4,7,"000012"])");
    auto back = codec::read_text<OrderRef>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, ref);
    auto tree = codec::to_value(ref);
    ASSERT_TRUE(tree);
    EXPECT_EQ(codec::value_text(*tree), *text);
}

TEST(CodecInt128, ReadsEveryJsonIntegerAndNothingElse) {
    struct Row {
        const char* in;
        std::optional<__int128> value;  // none: the error below
        const char* error;
    };
    const __int128 u64_max = static_cast<__int128>(UINT64_MAX);
    // Accepted integers run from the lowest signed to the highest unsigned 64-bit value. `1e3` is
    // refused although it is whole, since its exponent makes it a float.
    const Row rows[] = {
        {"0", 0, ""},
        {"-5", -5, ""},
        {"18446744073709551615", u64_max, ""},
        {"-9223372036854775808", static_cast<__int128>(INT64_MIN), ""},
        {"1e3", std::nullopt, "invalid type: floating point `1000.0`, expected i128"},
        {"2.5", std::nullopt, "invalid type: floating point `2.5`, expected i128"},
        // Past both 64-bit ranges a JSON number is a float to the reader.
        {"18446744073709551616", std::nullopt,
         "invalid type: floating point `1.8446744073709552e19`, expected i128"},
        {"\"5\"", std::nullopt, "invalid type: string \"5\", expected i128"},
        {"null", std::nullopt, "invalid type: null, expected i128"},
    };
    for (const auto& row : rows) {
        auto v = codec::parse_value(row.in);
        ASSERT_TRUE(v) << row.in;
        auto tree = codec::read_value<__int128>(*v);
        auto text = codec::read_text<__int128>(row.in);
        if (row.value) {
            ASSERT_TRUE(tree) << row.in;
            ASSERT_TRUE(text) << row.in;
            EXPECT_TRUE(*tree == *row.value && *text == *row.value) << row.in;
            // Holds only for rows already in the writer's own form; a number with spaces around it
            // would read but fail here.
            EXPECT_EQ(*codec::write_text(*tree), row.in);
        } else {
            ASSERT_FALSE(tree) << row.in;
            ASSERT_FALSE(text) << row.in;
            // `message` lacks the position that `text()` adds for a text read, so one expected
            // string serves both readers.
            EXPECT_EQ(tree.error().message, row.error) << row.in;
            EXPECT_EQ(text.error().message, row.error) << row.in;
        }
    }
    // An optional takes a default Value as absent, while the bare integer refuses null.
    auto absent = codec::read_value<std::optional<__int128>>(codec::Value());
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
}

TEST(CodecInt128, WritesBeyondSixtyFourBitsAsTextButNotIntoATree) {
    // The cast must come before the multiplication, which would otherwise wrap in 64 bits. The
    // product lies past both 64-bit ranges: it can be written as text, but `to_value` fails,
    // whereas -3 fits and succeeds.
    const __int128 big = static_cast<__int128>(UINT64_MAX) * 10;
    EXPECT_EQ(*codec::write_text(big), "184467440737095516150");
    EXPECT_EQ(*codec::write_text(-big), "-184467440737095516150");
    EXPECT_FALSE(codec::to_value(big));
    EXPECT_EQ(codec::value_text(*codec::to_value(static_cast<__int128>(-3))), "-3");
}

}  // namespace
