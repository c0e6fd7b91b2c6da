// Plain scalars (unquoted YAML scalars held as written): each member type reads one as its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"

namespace plain_fixture {
// The wire spellings `red` and `blue` come from the Describe specialisation below, not from these
// identifiers.
enum class Colour : std::uint8_t { red, blue };
// Holder has this type twice, optional and required, so a null can be seen to mean two things: `~`
// leaves the optional one absent but is refused by the required one, while an empty scalar gives
// the required one its defaults.
struct Inner {
    std::string name;
    std::uint16_t port = 0;
    // Holder's defaulted comparison needs this one, because it compares its Inner members with it.
    friend bool operator==(const Inner&, const Inner&) = default;
};
// The initial values here are part of the expected results: a table row with an empty lambda
// expects a Holder that still equals a default one.
struct Holder {
    std::string text;
    std::int32_t count = 0;
    std::uint64_t big = 0;
    double ratio = 0;
    bool flag = false;
    // Three states are told apart: `~` leaves this empty, while `false` gives an engaged optional
    // holding false, and the two compare unequal.
    std::optional<bool> maybe;
    std::optional<Inner> inner;
    Inner required_inner;
    std::vector<std::string> list;
    std::map<std::string, std::string> map;
    std::optional<Colour> colour;
    friend bool operator==(const Holder&, const Holder&) = default;
};
}  // namespace plain_fixture

// The language requires an explicit specialisation to be declared before any use that would
// instantiate the template for that type, so these descriptions stand ahead of the tests that read
// the types.
template <>
struct ozmira_shared::codec::Describe<plain_fixture::Colour> {
    using E = plain_fixture::Colour;
    static constexpr auto decl = enumeration<E>("Colour", {{E::red, "red"}, {E::blue, "blue"}});
};
template <>
struct ozmira_shared::codec::Describe<plain_fixture::Inner> {
    using T = plain_fixture::Inner;
    static constexpr auto decl = record<T>("Inner").members(field("name", &T::name).defaulted(),
                                                            field("port", &T::port).defaulted());
};
template <>
struct ozmira_shared::codec::Describe<plain_fixture::Holder> {
    using T = plain_fixture::Holder;
    // With every member defaulted, an object that names a single member still reads to a complete
    // Holder.
    static constexpr auto decl = record<T>("Holder").members(
        field("text", &T::text).defaulted(), field("count", &T::count).defaulted(),
        field("big", &T::big).defaulted(), field("ratio", &T::ratio).defaulted(),
        field("flag", &T::flag).defaulted(), field("maybe", &T::maybe).defaulted(),
        field("inner", &T::inner).defaulted(),
        field("required_inner", &T::required_inner).defaulted(),
        field("list", &T::list).defaulted(), field("map", &T::map).defaulted(),
        field("colour", &T::colour).defaulted());
};

namespace {
namespace codec = ozmira_shared::codec;
using codec::Value;
using plain_fixture::Holder;

// One member given as a plain scalar, read as buffered content.
ozmira_shared::Result<Holder, codec::Error> read_member(const char* name, const char* plain) {
    // The scalar is stored as its spelling, with no type settled yet: `4222` reads as the text
    // "4222" in a string member, though in an integer member such a spelling is a number.
    Value content = Value::object();
    content.push_member(name, Value::plain(plain));
    return codec::read_content<Holder>(content);
}

TEST(PlainScalar, EachMemberTypeReadsItAsItsOwn) {
    const struct {
        const char* member;
        const char* plain;
        // Applied to a default Holder to build the expected one, so a row names just the member
        // that changes. The unary plus turns a captureless lambda into this plain function
        // pointer.
        void (*expected)(Holder&);
    } accepted[] = {
        {"text", "4222", +[](Holder& h) { h.text = "4222"; }},
        {"text", "true", +[](Holder& h) { h.text = "true"; }},
        {"text", "~", +[](Holder& h) { h.text = "~"; }},
        {"text", "", +[](Holder&) {}},
        {"count", "-12", +[](Holder& h) { h.count = -12; }},
        {"count", "0x1F", +[](Holder& h) { h.count = 31; }},
        {"count", "0o17", +[](Holder& h) { h.count = 15; }},
        {"count", "+7", +[](Holder& h) { h.count = 7; }},
        {"big", "18446744073709551615", +[](Holder& h) { h.big = UINT64_MAX; }},
        {"ratio", "2.5", +[](Holder& h) { h.ratio = 2.5; }},
        {"ratio", "3", +[](Holder& h) { h.ratio = 3.0; }},
        {"ratio", "1e3", +[](Holder& h) { h.ratio = 1000.0; }},
        {"ratio", ".5", +[](Holder& h) { h.ratio = 0.5; }},
        {"flag", "True", +[](Holder& h) { h.flag = true; }},
        {"flag", "FALSE", +[](Holder&) {}},
        {"maybe", "false", +[](Holder& h) { h.maybe = false; }},
        {"maybe", "~", +[](Holder&) {}},
        {"maybe", "Null", +[](Holder&) {}},
        {"maybe", "", +[](Holder&) {}},
        {"inner", "NULL", +[](Holder&) {}},
        {"inner", "", +[](Holder&) {}},
        {"required_inner", "", +[](Holder&) {}},
        {"list", "", +[](Holder&) {}},
        {"map", "", +[](Holder&) {}},
        {"colour", "blue", +[](Holder& h) { h.colour = plain_fixture::Colour::blue; }},
        {"colour", "null", +[](Holder&) {}},
    };
    // Whole Holders are compared, so a row also fails if reading one member disturbs another. The
    // assertion comes before the dereference, because a failed read holds an error and no Holder.
    for (const auto& c : accepted) {
        auto read = read_member(c.member, c.plain);
        ASSERT_TRUE(read) << c.member << ": " << c.plain << ": " << read.error().text();
        Holder expected;
        c.expected(expected);
        EXPECT_EQ(*read, expected) << c.member << ": " << c.plain;
    }

    // The messages name the type the spelling has by itself. `2147483648` is an integer one above
    // the i32 maximum, hence "invalid value", while `2.0` is a floating point and `yes` a string,
    // hence "invalid type". `tRUE` is no boolean spelling, so it counts as a string.
    const struct {
        const char* member;
        const char* plain;
        const char* error;
    } refused[] = {
        {"count", "2147483648", "invalid value: integer `2147483648`, expected i32"},
        {"count", "2.0", "invalid type: floating point `2.0`, expected i32"},
        {"count", "yes", "invalid type: string \"yes\", expected i32"},
        {"count", "", "invalid type: null, expected i32"},
        {"big", "-1", "invalid value: integer `-1`, expected u64"},
        {"ratio", "x1", "invalid type: string \"x1\", expected f64"},
        {"flag", "yes", "invalid type: string \"yes\", expected a boolean"},
        {"flag", "tRUE", "invalid type: string \"tRUE\", expected a boolean"},
        {"maybe", "0", "invalid type: integer `0`, expected a boolean"},
        {"inner", "x", "invalid type: string \"x\", expected struct Inner"},
        {"required_inner", "~", "invalid type: null, expected struct Inner"},
        {"list", "1", "invalid type: integer `1`, expected a sequence"},
        {"map", "a", "invalid type: string \"a\", expected a map"},
        {"colour", "green", "unknown variant `green`, expected `red` or `blue`"},
    };
    for (const auto& c : refused) {
        auto read = read_member(c.member, c.plain);
        ASSERT_FALSE(read) << c.member << ": " << c.plain;
        EXPECT_EQ(read.error().text(), c.error) << c.member << ": " << c.plain;
    }
}

TEST(PlainScalar, WritersAndValueMembersSeeItsCoreSchemaValue) {
    const struct {
        const char* plain;
        const char* text;
    } cases[] = {
        {"", "null"},         {"~", "null"},
        {"NULL", "null"},     {"True", "true"},
        {"false", "false"},   {"12", "12"},
        {"-3", "-3"},         {"0x10", "16"},
        {"1.5", "1.5"},       {"-.5e1", "-5.0"},
        {".inf", "null"},     {"word", "\"word\""},
        {"0xZZ", "\"0xZZ\""}, {"1.2.3", "\"1.2.3\""},
        {"+", "\"+\""},       {"99999999999999999999", "1e20"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codec::value_text(Value::plain(c.plain)), c.text) << c.plain;
        // Reading into a Value settles the type: the result is no longer plain, yet it writes the
        // same text as the plain scalar did.
        auto as_value = codec::read_content<Value>(Value::plain(c.plain));
        ASSERT_TRUE(as_value) << c.plain;
        EXPECT_FALSE(as_value->is_plain()) << c.plain;
        EXPECT_EQ(codec::value_text(*as_value), c.text) << c.plain;
    }
    // The doubles are checked directly, since the written text of an infinity is just null. NaN
    // compares unequal to itself, so it needs isnan.
    EXPECT_TRUE(std::isnan(Value::plain(".NaN").typed().as_double()));
    EXPECT_EQ(Value::plain("-.inf").typed().as_double(), -INFINITY);
}

}  // namespace
