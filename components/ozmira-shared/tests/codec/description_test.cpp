// Type descriptions derived from the declarations, and their shapes in the front end's definitions.
#include <gtest/gtest.h>

#include "ozmira_shared/codec/describe.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "records.hpp"

namespace {

using namespace fixture;
namespace codec = ozmira_shared::codec;
using ozmira_shared::error::ApiError;

// Refers to itself through a list.
struct Node {
    std::string id;
    // A vector may name its element type while that type is still incomplete, which is what lets
    // the record contain itself. Its description has to refer to Node by name here, since
    // expanding it in place would not end.
    std::vector<Node> children;
};

// Each level flattens the next one into itself.
template <int N>
struct Nest {
    // The depth of flattening equals N: Nest<25> holds 25 nested `inner` members before it reaches
    // Nest<0>.
    Nest<N - 1> inner;
    int x = 0;
};
// Ends the chain. Without this specialization the primary template would go on instantiating
// Nest<-1>, Nest<-2> and so on.
template <>
struct Nest<0> {
    int x = 0;
};

// A generic wrapper, and a record that refers to two of its instantiations.
template <class T>
struct Box {
    T content{};
    std::optional<T> spare;
};
struct Shelf {
    Box<Stamps> stamps;
    Box<std::vector<std::int32_t>> counts;
};

// Numbers kept in one kind and shown as another.
struct Ticks {
    std::uint64_t sequence = 0;
    std::optional<std::uint64_t> chart_ms;
};

// A tagged union whose kinds carry doc comments of their own (or none).
struct Ping {
    std::uint64_t n = 0;
};
struct Quiet {};
// Deriving gives the union a type of its own, which a Describe specialization can be attached to;
// the inherited constructors let it be built straight from a Ping or a Quiet.
struct Signal : std::variant<Ping, Quiet> {
    using variant::variant;
};

// The line of `.declared_in` below, on the line where its chain begins: clang names that line for
// the call, g++ the line of `.declared_in`.
constexpr std::uint32_t kShelfLine = __LINE__ + 5;
}  // namespace

template <>
struct ozmira_shared::codec::Describe<Shelf> {
    static constexpr auto shelf = record<Shelf>("Shelf").declared_in("tests::shelf");
    // The chain is split in two so that record() and declared_in() stand on one line, the line
    // kShelfLine computes as its own plus five. Adding or removing a line between that constant
    // and the declaration of `shelf` means changing the offset too, or the location test fails.
    static constexpr auto decl =
        shelf.members(field("stamps", &Shelf::stamps), field("counts", &Shelf::counts));
};

template <class T>
struct ozmira_shared::codec::Describe<Box<T>> {
    // The declaration is written once for all T. `generic_form` names the instantiation that
    // stands for the whole family, with a placeholder in place of T, which is how Box<int> and
    // Box<Stamps> come to share one description and one identity.
    static constexpr auto decl = record<Box<T>>("Box")
                                     .declared_in("tests::shelf")
                                     .members(field("content", &Box<T>::content),
                                              field("spare", &Box<T>::spare).omit_when_absent());
    using generic_form = Box<TypeParameter<"T">>;
};

template <>
struct ozmira_shared::codec::Describe<Ticks> {
    // Only the number kind is replaced. The optional around `chart_ms` stays, so its shape keeps
    // `| null`.
    static constexpr auto decl = record<Ticks>("Ticks").members(
        field("sequence", &Ticks::sequence).described_as(PrimitiveKind::f64),
        field("chart_ms", &Ticks::chart_ms).described_as(PrimitiveKind::f64));
};

template <>
struct ozmira_shared::codec::Describe<Ping> {
    static constexpr auto decl = record<Ping>("Ping").members(field("n", &Ping::n));
};
template <>
struct ozmira_shared::codec::Describe<Quiet> {
    // With no members, the kind contributes nothing beyond its tag: `{ kind: "quiet" }`.
    static constexpr auto decl = record<Quiet>("Quiet").members();
};
template <>
struct ozmira_shared::codec::Describe<Signal> {
    // Tags and docs are matched to the variant's alternatives by position: "ping" and the first
    // text go with Ping, "quiet" and the empty text with Quiet. Reordering the alternatives means
    // reordering both lists. An empty text yields no comment in the export.
    static constexpr auto decl = internally_tagged<Signal>("Signal", "kind", {"ping", "quiet"})
                                     .doc(" A signal.")
                                     .variant_docs({" A ping.\n Counted.", ""});
};

template <int N>
struct ozmira_shared::codec::Describe<Nest<N>> {
    // The line number in the location is N itself, not a real line. All levels share this one
    // declaration, so a real location would give them all the same identity; with N, Nest<7> and
    // Nest<8> stay distinct.
    static constexpr auto decl =
        record<Nest<N>>("Nest")
            .declared_at({"tests::nest", "nest.hpp", static_cast<std::uint32_t>(N), 1})
            .members(field("inner", &Nest<N>::inner).flatten(), field("x", &Nest<N>::x));
};
template <>
struct ozmira_shared::codec::Describe<Nest<0>> {
    static constexpr auto decl = record<Nest<0>>("Nest").members(field("x", &Nest<0>::x));
};

template <>
struct ozmira_shared::codec::Describe<Node> {
    // The blank line and the extra indentation are deliberate input: the export turns them into a
    // bare ` *` line and a trimmed ` * Unique per tree.`
    static constexpr auto decl = record<Node>("Node").members(
        field("id", &Node::id).doc(" The node's id.\n\n   Unique per tree."),
        field("children", &Node::children));
};

namespace {

TEST(TypeDescription, ErrorRecordShape) {
    codec::TypeCollection types;
    const auto d = codec::named_description<ApiError>(types);
    // The question mark and the null say different things. `errorAction` is written even when
    // absent, so it is `string | null` without a question mark; `errorKey` can be left out as well
    // as null, so it has both; `errorFields` can be missing but not null.
    EXPECT_EQ(
        codec::typescript_export(d),
        "/**\n * Standard API error payload\n */\nexport type ApiError = { errorCode: string; "
        "errorMsg: string; "
        "errorAction: string | null; errorKey?: string | null; errorFields?: ApiErrorField[] }");
    // The referenced field pair was collected once, complete.
    ASSERT_EQ(types.definitions.size(), 1U);
    // The collection holds what the description refers to and not ApiError itself, which is why
    // begin() is the field pair.
    const auto& field = types.definitions.begin()->second;
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(codec::typescript_export(*field),
              "export type ApiErrorField = { key: string; value: string }");
    // The location is where the declaration stands, as the build includes the file.
    EXPECT_TRUE(d.location.starts_with("ozmira_shared/error/api_error.hpp:")) << d.location;
}

TEST(TypeDescription, MemberShapes) {
    codec::TypeCollection types;
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Stamps>(types)),
              "{ received_ms?: number | null; sent_ms?: number | null; chart_ms?: number | null }");
    // Expansion goes one level deep: Price is spelled out, while the types of its members stay
    // references such as `PipelineTimestamps`. In `(Status | null)[]` the parentheses matter,
    // because in TypeScript `Status | null[]` would mean a Status or an array of nulls.
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Price>(types)),
              "{ contract_id: string; latency: PipelineTimestamps; last_price: number | null; "
              "volume?: number | null; "
              "status?: Status | null; legs: (Status | null)[]; labels: Partial<{ [key in string]: "
              "string }>; halted: boolean }");
    EXPECT_EQ(codec::typescript_export(codec::named_description<Status>(types)),
              "export type Status = \"working\" | \"part_filled\" | \"filled\" | \"cancelled\"");
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Action>(types)),
              " { action_type: \"add\"; payload: NewOutrightOrder } | { action_type: \"cancel\"; "
              "payload: CancelOutrightOrder } |"
              " { action_type: \"amend\"; payload: AmendOutrightOrder }");
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Operand>(types)),
              " { kind: \"market_data\"; contract_id: string; field: string } | { kind: "
              "\"constant\"; value: number }");
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Event<Stamps>>(types)),
              "({ received_ms?: number | null; sent_ms?: number | null; chart_ms?: number | null "
              "}) & { target?: AuthDisconnectRequest | null }");
    // In TypeScript `&` binds tighter than `|`. Without the parentheses around the flattened
    // union, `target` would belong to the `amend` alternative alone.
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Event<Action>>(types)),
              "( { action_type: \"add\"; payload: NewOutrightOrder } | { action_type: \"cancel\"; "
              "payload: CancelOutrightOrder } | { action_type: \"amend\"; payload: "
              "AmendOutrightOrder }) & { target?: AuthDisconnectRequest | null }");
}

TEST(TypeDescription, CollectionHoldsEachReferencedTypeOnce) {
    codec::TypeCollection types;
    (void)codec::named_description<Price>(types);
    std::vector<std::string> names;
    for (const auto& [id, slot] : types.definitions) {
        // A slot is optional because a type can be entered before its description is finished. One
        // still empty at this point would be a reference to a definition that was not completed.
        ASSERT_TRUE(slot.has_value()) << id.name;
        names.emplace_back(id.name);
    }
    // The entries come out in identity order, by name first, so the expected list is alphabetical.
    // Status is used by two members of Price but is listed once.
    EXPECT_EQ(names, (std::vector<std::string>{"PipelineTimestamps", "Status"}));
    // A second definition returns the same reference and adds nothing.
    const auto before = types.definitions.size();
    // A description is passed along as an argument, but Status has no type parameters, so the
    // reference comes back with an empty argument list.
    auto r = codec::type_reference<Status>(types, {codec::TypeDescription{}});
    EXPECT_EQ(types.definitions.size(), before);
    EXPECT_EQ(r.reference.front().identity, codec::type_identity<Status>());
    EXPECT_TRUE(r.reference.front().generic_arguments.empty());
}

TEST(TypeDescription, SelfReferenceEndsAtThePlaceholder) {
    codec::TypeCollection types;
    // Unlike a named description, taking a reference collects the type itself, so Node is the one
    // entry. Its `children` member resolves to that same entry and prints as `Node[]`.
    auto r = codec::type_reference<Node>(types);
    ASSERT_EQ(types.definitions.size(), 1U);
    EXPECT_EQ(codec::typescript_export(*types.definitions.begin()->second),
              "export type Node = {\n/**\n * The node's id.\n *\n * Unique per tree.\n */\nid: "
              "string; children: Node[] }");
}

TEST(TypeDescription, InPlaceExpansionsNestAtMostTwentyFive) {
    codec::TypeCollection types;
    const auto shape = codec::typescript_shape(codec::inline_description<Nest<25>>(types));
    // Each flattened level wraps the one inside it in parentheses, so Nest<25> opens with 25 of
    // them, followed by the five characters `{ x: ` of Nest<0>, 30 in all.
    EXPECT_EQ(shape.substr(0, 30), "((((((((((((((((((((((((({ x: ");
    // Each level entered has to be left again; leftovers would count against the limit in the next
    // expansion that uses this collection.
    EXPECT_TRUE(types.inline_stack.empty());
    // The death test runs its statement in a child process, so the abort does not end this test
    // run.
    EXPECT_DEATH((void)codec::inline_description<Nest<26>>(types),
                 "Type recursion limit exceeded!");
}

TEST(TypeDescription, GenericTypeHasParametersAndReferencesCarryArguments) {
    codec::TypeCollection types;
    const auto shelf = codec::named_description<Shelf>(types);
    EXPECT_EQ(codec::typescript_export(shelf),
              "export type Shelf = { stamps: Box<PipelineTimestamps>; counts: Box<number[]> }");
    // One generic definition for both instantiations, with its parameter.
    ASSERT_EQ(types.definitions.count(codec::type_identity<Box<int>>()), 1U);
    // The entry was counted under Box<int>, a type Shelf does not contain, and is fetched under
    // Box<Stamps>: both lead to the same key.
    const auto& box = *types.definitions.at(codec::type_identity<Box<Stamps>>());
    EXPECT_EQ(codec::typescript_export(box),
              "export type Box<T> = { content: T; spare?: T | null }");
    EXPECT_EQ(box.inner.generic_parameters, std::vector<std::string_view>{"T"});
    // Every instantiation is the same type to the collection and describes as the generic form.
    EXPECT_EQ(codec::type_identity<Box<int>>(), codec::type_identity<Box<Stamps>>());
    EXPECT_EQ(codec::typescript_export(codec::named_description<Box<int>>(types)),
              codec::typescript_export(box));
    // No arguments are passed in, yet the reference carries one: it is taken from the
    // instantiation, std::string, and prints as `Box<string>`.
    const auto r = codec::type_reference<Box<std::string>>(types, {});
    ASSERT_EQ(r.reference.front().generic_arguments.size(), 1U);
    EXPECT_EQ(codec::typescript_shape(r), "Box<string>");
}

TEST(TypeDescription, DescribedKindReplacesTheStoredOne) {
    codec::TypeCollection types;
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Ticks>(types)),
              "{ sequence: number; chart_ms: number | null }");
}

// JSON gives the page plain numbers, whatever their width: every number kind is `number`.
TEST(TypeDescription, EveryNumberKindIsAPlainNumber) {
    using K = codec::PrimitiveKind;
    const struct {
        K kind;
        const char* shape;
    } cases[] = {
        {K::u8, "number"},  {K::u16, "number"}, {K::u32, "number"},      {K::u64, "number"},
        {K::i8, "number"},  {K::i16, "number"}, {K::i32, "number"},      {K::i64, "number"},
        {K::f32, "number"}, {K::f64, "number"}, {K::boolean, "boolean"}, {K::text, "string"},
    };
    for (const auto& c : cases) {
        // The description is built by hand with just its kind and primitive set, so the shape is
        // checked apart from any declaration.
        codec::TypeDescription d;
        d.kind = codec::TypeDescription::Kind::primitive;
        d.primitive = c.kind;
        EXPECT_EQ(codec::typescript_shape(d), c.shape) << static_cast<int>(c.kind);
    }
    codec::TypeCollection types;
    EXPECT_EQ(codec::typescript_shape(codec::describe_type<std::optional<std::int64_t>>(types)),
              "number | null");
}

TEST(TypeDescription, AKindsDocCommentStandsBeforeItsVariant) {
    codec::TypeCollection types;
    // The doc text of Ping holds a line break and becomes two starred lines, placed directly
    // before its alternative. Quiet has an empty text and follows on the same line without a
    // comment.
    EXPECT_EQ(codec::typescript_export(codec::named_description<Signal>(types)),
              "/**\n * A signal.\n */\nexport type Signal =\n/**\n * A ping.\n * Counted.\n */\n"
              "{ kind: \"ping\"; n: number } | { kind: \"quiet\" }");
}

TEST(TypeDescription, LocationIsWhereTheDeclarationStands) {
    // The path is cut after the `include/` or `src/` directory, and a bare file name stays as it
    // is. Builds that name a header by an absolute or a relative path thus report the same
    // location.
    EXPECT_EQ(
        codec::source_path("/w/components/ozmira-shared/include/ozmira_shared/error/api_error.hpp"),
        "ozmira_shared/error/api_error.hpp");
    EXPECT_EQ(codec::source_path("../../desktop/src/dtos/api_result.hpp"), "dtos/api_result.hpp");
    EXPECT_EQ(codec::source_path("records.hpp"), "records.hpp");
    codec::TypeCollection types;
    const auto shelf = codec::named_description<Shelf>(types);
    EXPECT_NE(shelf.location.find(":" + std::to_string(kShelfLine) + ":"), std::string::npos)
        << shelf.location;
    // The column hashed is 1 although the chain starts further right, so indentation plays no part
    // in this identity.
    EXPECT_EQ(shelf.identity.hash, codec::identity_hash("Shelf", "tests::shelf", kShelfLine, 1));
}

TEST(TypeDescription, IdentityHashAndOrder) {
    // FNV-1a 64 of "<name>::<module>:<line>:<column>", the line and column of the declaration.
    EXPECT_EQ(codec::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(codec::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    // Name and module are joined by `::`, the line and column by single colons. Changing this text
    // changes every identity built from it.
    EXPECT_EQ(codec::identity_hash("Nest", "tests::nest", 7, 1),
              codec::fnv1a("Nest::tests::nest:7:1"));
    EXPECT_EQ(codec::type_identity<Nest<7>>().hash, codec::fnv1a("Nest::tests::nest:7:1"));
    // Two declarations of one name in different places are two identities.
    EXPECT_NE(codec::type_identity<Nest<7>>(), codec::type_identity<Nest<8>>());
    // The name decides first and the hash only breaks ties: {"A", 2} sorts before {"AB", 0}
    // despite its larger hash, and after {"A", 1}.
    const codec::TypeIdentity a{"A", 2}, a1{"A", 1}, ab{"AB", 0};
    EXPECT_LT(a1, a);
    EXPECT_LT(a, ab);
    EXPECT_NE(a, a1);
}

}  // namespace
