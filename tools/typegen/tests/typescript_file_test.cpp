// The generated file: exports in name order with the constants after them, left-out types, and
// the refusals that keep a broken file from being written.
#include "typescript_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ozmira_shared/codec/describe.hpp"

namespace {

namespace codec = ozmira_shared::codec;

enum class Side : std::uint8_t { buy, sell };
struct Leg {
    Side side = Side::buy;
};
struct OtherSide {
    int x = 0;
};

}  // namespace

template <>
struct ozmira_shared::codec::Describe<Side> {
    static constexpr auto decl =
        enumeration<Side>("Side", {{Side::buy, "buy"}, {Side::sell, "sell"}})
            .declared_in("tests::a");
};
template <>
struct ozmira_shared::codec::Describe<Leg> {
    static constexpr auto decl = record<Leg>("Leg")
                                     .doc(" One leg.")
                                     .declared_in("tests::a")
                                     .members(field("side", &Leg::side));
};
// Another type of the same name, declared elsewhere.
template <>
struct ozmira_shared::codec::Describe<OtherSide> {
    static constexpr auto decl =
        record<OtherSide>("Side").declared_in("tests::b").members(field("x", &OtherSide::x));
};

namespace {

TEST(TypescriptFile, ExportsInNameOrderThenConstants) {
    ozmira_shared::types::ExportedTypeRegistry registry;
    registry.register_type<Leg>();
    registry.register_type<Side>();
    ozmira_typegen::FileContents contents;
    contents.constants = {{"SIDES", "readonly Side[]", "[\"buy\"]", ""},
                          {"LEG", "", "{}", " as const"}};
    const auto text = ozmira_typegen::typescript_file(registry, contents);
    ASSERT_TRUE(text) << text.error();
    const std::string body = text->substr(text->find("\n\n") + 1);
    EXPECT_EQ(body,
              "\n/**\n * One leg.\n */\nexport type Leg = { side: Side }\n"
              "\nexport type Side = \"buy\" | \"sell\"\n"
              "\nexport const SIDES: readonly Side[] = [\"buy\"];\n"
              "\nexport const LEG = {} as const;\n");
    EXPECT_EQ(text->rfind("// ", 0), 0U) << "the file opens with its header";
}

TEST(TypescriptFile, RefusesTwoTypesOfOneNameAndReferencesToUnwrittenTypes) {
    ozmira_shared::types::ExportedTypeRegistry registry;
    registry.register_type<Leg>();
    registry.register_type<Side>();
    registry.register_type<OtherSide>();
    auto text = ozmira_typegen::typescript_file(registry, {});
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("two exported types are named Side"), std::string::npos)
        << text.error();

    // Leaving the referenced one out breaks Leg's reference...
    ozmira_typegen::FileContents contents;
    contents.left_out = {codec::type_identity<Side>()};
    text = ozmira_typegen::typescript_file(registry, contents);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("Leg refers to Side"), std::string::npos) << text.error();

    // ...and renaming the record instead writes both, each with its own description.
    contents.left_out.clear();
    contents.renamed = {{codec::type_identity<OtherSide>(), "OtherSide"}};
    text = ozmira_typegen::typescript_file(registry, contents);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("export type Side = \"buy\" | \"sell\""), std::string::npos) << *text;
    EXPECT_NE(text->find("export type OtherSide = { x: number }"), std::string::npos) << *text;
}

TEST(TypescriptFile, ARenamedTypeIsReferredToByItsNewName) {
    ozmira_shared::types::ExportedTypeRegistry registry;
    registry.register_type<Leg>();
    registry.register_type<Side>();
    ozmira_typegen::FileContents contents;
    contents.renamed = {{codec::type_identity<Side>(), "LegSide"}};
    const auto text = ozmira_typegen::typescript_file(registry, contents);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("export type Leg = { side: LegSide }"), std::string::npos) << *text;
    EXPECT_NE(text->find("export type LegSide = \"buy\" | \"sell\""), std::string::npos) << *text;
    EXPECT_EQ(text->find("type Side"), std::string::npos) << *text;
}

}  // namespace
