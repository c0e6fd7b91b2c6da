// Member codecs of their own, and the path to a failure in a value tree.
#include <gtest/gtest.h>

#include "records.hpp"

namespace {

namespace codec = ozmira_shared::codec;

struct Fill {
    std::string exchange_update_time;  // null from a worker means "not known": an empty text
    std::vector<fixture::Guard> guards;
    friend bool operator==(const Fill&, const Fill&) = default;
};

// Integers of every spelling; refuses the array form.
struct Widths {
    // The built-in types are used here because where std::int64_t is long, long long is a separate
    // type that the codec must also accept. The error texts still call these two i64 and u64.
    long long a = 0;
    unsigned long long b = 0;
    std::uint8_t c = 0;
    std::int16_t d = 0;
};

// Holds whatever JSON the sender put there.
struct Layout {
    std::string id;
    codec::Value layout_json;
    friend bool operator==(const Layout&, const Layout&) = default;
};

}  // namespace

// A specialization has to stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before these three and opened again after them.
template <>
struct ozmira_shared::codec::Describe<Layout> {
    static constexpr auto decl = record<Layout>("Layout").members(
        field("id", &Layout::id), field("layout_json", &Layout::layout_json));
};

template <>
struct ozmira_shared::codec::Describe<Widths> {
    // Without object_only the array form would be accepted, as it is for Fill, and [0,0,0,0] would
    // fill the four members in order.
    static constexpr auto decl = record<Widths>("Widths").object_only().members(
        field("a", &Widths::a), field("b", &Widths::b), field("c", &Widths::c),
        field("d", &Widths::d));
};

template <>
struct ozmira_shared::codec::Describe<Fill> {
    // The codec turns null into an empty text but does not make the member optional: leaving it
    // out is still an error. The guards may be left out and then read as an empty list; they are
    // taken under either name but written as "guards".
    static constexpr auto decl = record<Fill>("Fill").members(
        field("exchange_update_time", &Fill::exchange_update_time)
            .with<NullAsDefault<std::string>>(),
        field("guards", &Fill::guards).defaulted().alias("guard_list"));
};

namespace {

// The columns count from 1. In the integer case the brace, the quoted name and the colon take 24
// characters, so the 5 stands at column 25. In the duplicate case column 51 is the closing quote
// of the second name; the alias and the declared name count as one member, and the error gives the
// declared name.
TEST(MemberCodec, NullReadsAsTheEmptyValue) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {R"({"exchange_update_time":null})", "ok:"},
        {R"({"exchange_update_time":"2026-12-17 08:00:00"})", "ok:2026-12-17 08:00:00"},
        {R"({"exchange_update_time":5})",
         "invalid type: integer `5`, expected a string at line 1 column 25"},
        {R"({})", "missing field `exchange_update_time` at line 1 column 2"},
        {R"({"exchange_update_time":"","guard_list":[]})", "ok:"},
        {R"({"exchange_update_time":"","guard_list":[],"guards":[]})",
         "duplicate field `guards` at line 1 column 51"},
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        auto r = codec::read_text<Fill>(in);
        EXPECT_EQ(r ? "ok:" + r->exchange_update_time : r.error().text(), expected);
        // The same input goes through parsed content as well, and whenever the text reads, that
        // path must give an equal record.
        auto v = codec::read_value<Fill>(*codec::parse_content(in));
        if (r) {
            ASSERT_TRUE(v);
            EXPECT_EQ(*v, *r);
        }
    }
    EXPECT_EQ(*codec::write_text(Fill{}), R"({"exchange_update_time":"","guards":[]})");
}

// The first case holds the exact limits of the four types. The later integer cases step just
// outside one limit each: 9223372036854775808 is one more than the largest signed 64-bit value.
// The reported column is that of the number's last digit, here 5 characters before it plus 19
// digits, so 24.
TEST(MemberCodec, IntegerWidthsAndObjectOnly) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {R"({"a":-9223372036854775808,"b":18446744073709551615,"c":255,"d":-32768})", "ok"},
        {R"({"a":9223372036854775808,"b":0,"c":0,"d":0})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
        {R"({"a":0,"b":-1,"c":0,"d":0})",
         "invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {R"({"a":0,"b":0,"c":256,"d":0})",
         "invalid value: integer `256`, expected u8 at line 1 column 20"},
        {R"({"a":0,"b":0,"c":0,"d":32768})",
         "invalid value: integer `32768`, expected i16 at line 1 column 28"},
        {R"([0,0,0,0])", "invalid type: sequence, expected struct Widths at line 1 column 0"},
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        auto r = codec::read_text<Widths>(in);
        EXPECT_EQ(r ? "ok" : r.error().text(), expected);
    }
}

TEST(MemberCodec, AnyValueBecomesASortedTree) {
    // The name "a" comes twice in the inner tree: the later -0.5 replaces the null. Sorting also
    // reaches the object inside the list, where "b" came before "a".
    const char* text = R"({"layout_json":{"z":[1,{"b":2,"a":1}],"a":null,"a":-0.5},"id":"w1"})";
    const std::string sorted = R"({"a":-0.5,"z":[1,{"a":1,"b":2}]})";
    // All elements of a braced list must have one type, so this loop also requires the three
    // readers to return the same result type.
    for (auto r :
         {codec::read_text<Layout>(text), codec::read_value<Layout>(*codec::parse_value(text)),
          codec::read_content<Layout>(*codec::parse_content(text))}) {
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(codec::value_text(r->layout_json), sorted);
        EXPECT_EQ(*codec::write_text(*r), R"({"id":"w1","layout_json":)" + sorted + "}");
    }
    // A member that takes any JSON is still required: its absence does not read as null. Column 11
    // is the closing brace.
    EXPECT_EQ(codec::read_text<Layout>(R"({"id":"w1"})").error().text(),
              "missing field `layout_json` at line 1 column 11");
}

TEST(MemberCodec, PathToTheFailingValue) {
    using Seg = codec::detail::PathSegment;
    // The path runs from the outermost step to the innermost. A step is either a member name with
    // the flag false, or a list index with the flag true.
    struct Case {
        const char* input;
        std::vector<Seg> path;
    };
    // In the first case the path leads through guards, its element 1, native_ids and its element
    // 1, which is the 7 among texts. Names are kept as the sender spelled them, so the second case
    // says guard_list. In the array form a member is known by its index only, and a failure of the
    // outermost value itself leaves the path empty.
    const std::vector<Case> cases = {
        {R"({"exchange_update_time":"","guards":[{"native_ids":[],"desired_total":1,"reservation":""},)"
         R"({"native_ids":["a",7],"desired_total":1,"reservation":""}]})",
         {{"guards", 0, false}, {{}, 1, true}, {"native_ids", 0, false}, {{}, 1, true}}},
        // A record that fails as a whole (here: a missing member) is the last step.
        {R"({"exchange_update_time":"","guard_list":[{"native_ids":[]}]})",
         {{"guard_list", 0, false}, {{}, 0, true}}},
        {R"([5])", {{{}, 0, true}}},
        {R"(7)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<Seg> path;
        auto r = codec::read_value_tracked<Fill>(*codec::parse_value(c.input), path);
        ASSERT_FALSE(r);
        EXPECT_EQ(path, c.path);
    }
}

}  // namespace
