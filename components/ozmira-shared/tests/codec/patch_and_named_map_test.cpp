// Partial-update members (`Patch<T>`): absent, clear and set from text and from a value tree, in
// the object and the array form; how they are written, described and shown in log lines. And named
// maps: a text-keyed map with a name of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/codec/debug.hpp"
#include "ozmira_shared/codec/describe.hpp"
#include "ozmira_shared/codec/patch.hpp"

namespace {

namespace codec = ozmira_shared::codec;

struct Selection {
    // A Patch has three states: absent (leave as it is), clear (null) and set. A default-made
    // Selection has both members absent.
    codec::Patch<std::string> instrument;
    codec::Patch<std::string> account;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// The patch beside a required member, so that a missing one still fails.
struct Edit {
    std::string group;
    Selection patch;
    friend bool operator==(const Edit&, const Edit&) = default;
};

// Being a type of its own, this map can have its own description without touching that of the
// plain std::map. The inherited constructors keep it usable like one.
struct Layouts : std::map<std::string, codec::Value> {
    using map::map;
};

}  // namespace

template <>
struct ozmira_shared::codec::Describe<Selection> {
    // The fields carry no defaulted or omit_when_absent mark: the Patch type itself allows a
    // member to be missing and leaves it out when written.
    static constexpr auto decl = record<Selection>("Selection")
                                     .members(field("instrument", &Selection::instrument),
                                              field("account", &Selection::account));
};
template <>
struct ozmira_shared::codec::Describe<Edit> {
    // Here patch is an ordinary record member, so it is required even though everything inside it
    // may be absent.
    static constexpr auto decl =
        record<Edit>("Edit").members(field("group", &Edit::group), field("patch", &Edit::patch));
};
template <>
struct ozmira_shared::codec::Describe<Layouts> {
    // The doc text starts with a space because the export puts it directly after the asterisk of
    // the comment line.
    static constexpr auto decl =
        named_map<Layouts>("Layouts").doc(" Layouts by key.").declared_at({"test", "t.hpp", 1, 1});
};

namespace {

// The value is asked for only after the other two states are ruled out. A set but empty text gives
// "set:" with nothing after it, which keeps it apart from "clear".
std::string state_text(const codec::Patch<std::string>& p) {
    if (p.is_absent()) return "absent";
    if (p.is_clear()) return "clear";
    return "set:" + p.value();
}

// Both members' states and the record written back, or the text reader's error; what the text
// reader takes, the value-tree reader takes alike.
std::string read_selection(std::string_view json) {
    // The bare message is returned, not the text with line and column, so the expected errors
    // below carry no position.
    auto from_text = codec::read_text<Selection>(json);
    if (!from_text) return from_text.error().message;
    auto tree = codec::parse_value(json);
    // This text and "readers disagree" match no expected result, so either one fails its case.
    if (!tree) return "unparsed";
    auto from_tree = codec::read_value<Selection>(*tree);
    if (!from_tree || !(*from_text == *from_tree)) return "readers disagree";
    // Both records are known to be equal by now, so describing and writing one of them covers the
    // other.
    return state_text(from_text->instrument) + " " + state_text(from_text->account) + " " +
           codec::write_text(*from_text).value();
}

TEST(PatchMember, ReadsAbsentClearAndSet) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // Writing back keeps the difference between absent and null: {} stays {}, while an explicit
    // null is written again. The unknown member "other" is skipped and not written back. A record
    // read from the array form is written as an object, so [null] becomes {"instrument":null}, and
    // a third element, with only two members to fill, is an error.
    const Case cases[] = {
        {"{}", "absent absent {}"},
        {R"({"instrument":null})", R"(clear absent {"instrument":null})"},
        {R"({"account":""})", R"(absent set: {"account":""})"},
        {R"({"instrument":"ESZ6","account":null,"other":1})",
         R"(set:ESZ6 clear {"instrument":"ESZ6","account":null})"},
        {R"({"instrument":5})", "invalid type: integer `5`, expected a string"},
        {R"({"account":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"account":{}})", "invalid type: map, expected a string"},
        {R"({"instrument":"a","instrument":"b"})", "duplicate field `instrument`"},
        // The array form: a missing trailing element is absent, null is clear.
        {"[]", "absent absent {}"},
        {"[null]", R"(clear absent {"instrument":null})"},
        {R"(["X",null])", R"(set:X clear {"instrument":"X","account":null})"},
        {R"(["X",null,1])", "trailing characters"},
        {"5", "invalid type: integer `5`, expected struct Selection"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_selection(c.json), c.expected) << c.json;
}

TEST(PatchMember, TheEnclosingRecordRequiresItsPatchAndRefusesNull) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // An empty expected text means the read must succeed. An empty object is a valid patch that
    // changes nothing, but null is refused, because only the Patch members inside take null as
    // clear.
    const Case cases[] = {
        {R"({"group":"g","patch":{}})", ""},
        {R"({"group":"g"})", "missing field `patch`"},
        {R"({"group":"g","patch":null})", "invalid type: null, expected struct Selection"},
    };
    for (const auto& c : cases) {
        auto read = codec::read_text<Edit>(c.json);
        EXPECT_EQ(read ? std::string() : read.error().message, c.expected) << c.json;
    }
}

// The steps build on one another: absent must keep "old", set replaces it with "new", and clear
// then has a value to remove. It leaves no value, not an empty text.
TEST(PatchMember, AppliesToAHeldValue) {
    std::optional<std::string> held = "old";
    codec::Patch<std::string>::absent().apply_to(held);
    EXPECT_EQ(held, "old");
    codec::Patch<std::string>::set("new").apply_to(held);
    EXPECT_EQ(held, "new");
    codec::Patch<std::string>::clear().apply_to(held);
    EXPECT_EQ(held, std::nullopt);
}

TEST(PatchMember, IsDescribedAsAnOptionalNullableMemberAndShownByState) {
    codec::TypeCollection types;
    // The question mark stands for the absent state and "| null" for clear, so a TypeScript sender
    // can express all three.
    EXPECT_EQ(codec::typescript_export(codec::named_description<Selection>(types)),
              "export type Selection = { instrument?: string | null; account?: string | null }");
    Selection s{codec::Patch<std::string>::set("A"), codec::Patch<std::string>::clear()};
    // The log form names the state, so a cleared member and an absent one can be told apart there
    // too.
    EXPECT_EQ(codec::debug_text(s), R"(Selection { instrument: Set("A"), account: Clear })");
    EXPECT_EQ(codec::debug_text(Selection{}), "Selection { instrument: Absent, account: Absent }");
}

TEST(NamedMap, ReadsAnyKeysAndIsDescribedUnderItsName) {
    auto read = codec::read_text<Layouts>(R"({"dashboard":{"grid":1},"empty":null})");
    ASSERT_TRUE(read) << read.error().text();
    // A null under a key is a stored value, not a missing entry, so both keys count and the null
    // is written back.
    EXPECT_EQ(read->size(), 2u);
    EXPECT_TRUE(read->at("empty").is_null());
    EXPECT_EQ(codec::write_text(*read).value(), R"({"dashboard":{"grid":1},"empty":null})");
    auto tree = codec::parse_value("[1]");
    ASSERT_TRUE(tree);
    auto refused = codec::read_value<Layouts>(*tree);
    ASSERT_FALSE(refused);
    // The refusal speaks of "a map" and not of Layouts, unlike a record, whose error gives its
    // declared name.
    EXPECT_EQ(refused.error().message, "invalid type: sequence, expected a map");

    codec::TypeCollection types;
    EXPECT_EQ(
        codec::typescript_export(codec::named_description<Layouts>(types)),
        "/**\n * Layouts by key.\n */\nexport type Layouts = Partial<{ [key in string]: any }>");
    // The map's own entries are spaced after colon and comma, while each value is shown as compact
    // JSON, hence {"grid":1} without a space.
    EXPECT_EQ(codec::debug_text(*read), R"(Layouts {"dashboard": {"grid":1}, "empty": null})");
}

}  // namespace
