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
    std::vector<Node> children;
};

// Each level flattens the next one into itself.
template <int N>
struct Nest {
    Nest<N - 1> inner;
    int x = 0;
};
template <>
struct Nest<0> {
    int x = 0;
};

}  // namespace

template <int N>
struct ozmira_shared::codec::Describe<Nest<N>> {
    static constexpr auto decl = record<Nest<N>>("Nest")
                                     .declared_at({"tests::nest", "nest.hpp", static_cast<std::uint32_t>(N), 1})
                                     .members(field("inner", &Nest<N>::inner).flatten(), field("x", &Nest<N>::x));
};
template <>
struct ozmira_shared::codec::Describe<Nest<0>> {
    static constexpr auto decl = record<Nest<0>>("Nest").members(field("x", &Nest<0>::x));
};

template <>
struct ozmira_shared::codec::Describe<Node> {
    static constexpr auto decl = record<Node>("Node").members(
        field("id", &Node::id).doc(" The node's id.\n\n   Unique per tree."), field("children", &Node::children));
};

namespace {

TEST(TypeDescription, ErrorRecordShape) {
    codec::TypeCollection types;
    const auto d = codec::named_description<ApiError>(types);
    EXPECT_EQ(codec::typescript_export(d),
              "/**\n * Standard API error payload\n */\nexport type ApiError = { errorCode: string; errorMsg: string; "
              "errorAction: string | null; errorKey?: string | null; errorFields?: ApiErrorField[] }");
    // The referenced field pair was collected once, complete.
    ASSERT_EQ(types.definitions.size(), 1U);
    const auto& field = types.definitions.begin()->second;
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(codec::typescript_export(*field), "export type ApiErrorField = { key: string; value: string }");
    EXPECT_EQ(d.location, "ozmira_shared/error/api_error.hpp:25:1");
}

TEST(TypeDescription, MemberShapes) {
    codec::TypeCollection types;
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Stamps>(types)),
              "{ received_ms?: bigint | null; sent_ms?: bigint | null; chart_ms?: number | null }");
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Price>(types)),
              "{ contract_id: string; latency: PipelineTimestamps; last_price: number | null; volume?: number | null; "
              "status?: Status | null; legs: (Status | null)[]; labels: Partial<{ [key in string]: string }>; halted: boolean }");
    EXPECT_EQ(codec::typescript_export(codec::named_description<Status>(types)),
              "export type Status = \"working\" | \"part_filled\" | \"filled\" | \"cancelled\"");
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Action>(types)),
              " { action_type: \"add\"; payload: NewOutrightOrder } | { action_type: \"cancel\"; payload: CancelOutrightOrder } |"
              " { action_type: \"amend\"; payload: AmendOutrightOrder }");
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Operand>(types)),
              " { kind: \"market_data\"; contract_id: string; field: string } | { kind: \"constant\"; value: number }");
    EXPECT_EQ(codec::typescript_shape(codec::inline_description<Event<Stamps>>(types)),
              "({ received_ms?: bigint | null; sent_ms?: bigint | null; chart_ms?: number | null }) & { target?: AuthDisconnectRequest | null }");
}

TEST(TypeDescription, CollectionHoldsEachReferencedTypeOnce) {
    codec::TypeCollection types;
    (void)codec::named_description<Price>(types);
    std::vector<std::string> names;
    for (const auto& [id, slot] : types.definitions) {
        ASSERT_TRUE(slot.has_value()) << id.name;
        names.emplace_back(id.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"PipelineTimestamps", "Status"}));
    // A second definition returns the same reference and adds nothing.
    const auto before = types.definitions.size();
    auto r = codec::type_reference<Status>(types, {codec::TypeDescription{}});
    EXPECT_EQ(types.definitions.size(), before);
    EXPECT_EQ(r.reference.front().identity, codec::type_identity<Status>());
    EXPECT_TRUE(r.reference.front().generic_arguments.empty());
}

TEST(TypeDescription, SelfReferenceEndsAtThePlaceholder) {
    codec::TypeCollection types;
    auto r = codec::type_reference<Node>(types);
    ASSERT_EQ(types.definitions.size(), 1U);
    EXPECT_EQ(codec::typescript_export(*types.definitions.begin()->second),
              "export type Node = {\n/**\n * The node's id.\n *\n * Unique per tree.\n */\nid: string; children: Node[] }");
}

TEST(TypeDescription, InPlaceExpansionsNestAtMostTwentyFive) {
    codec::TypeCollection types;
    const auto shape = codec::typescript_shape(codec::inline_description<Nest<25>>(types));
    EXPECT_EQ(shape.substr(0, 30), "((((((((((((((((((((((((({ x: ");
    EXPECT_TRUE(types.inline_stack.empty());
    EXPECT_DEATH((void)codec::inline_description<Nest<26>>(types), "Type recursion limit exceeded!");
}

TEST(TypeDescription, IdentityHashAndOrder) {
    // FNV-1a 64 of "ApiErrorField::ozmira_shared::error::error_handler:18:1".
    EXPECT_EQ(codec::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(codec::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(codec::type_identity<ozmira_shared::error::ApiErrorField>().hash,
              codec::fnv1a("ApiErrorField::ozmira_shared::error::error_handler:18:1"));
    const codec::TypeIdentity a{"A", 2}, a1{"A", 1}, ab{"AB", 0};
    EXPECT_LT(a1, a);
    EXPECT_LT(a, ab);
    EXPECT_NE(a, a1);
}

}  // namespace
