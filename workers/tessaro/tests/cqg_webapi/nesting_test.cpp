// The nesting limit and the nested-message rules, on a schema of the tests' own whose message
// holds itself: 100 levels below the root decode, the 101st fails, for messages and for unknown
// groups alike; the raw name of a field called `type`; packed and unpacked numbers.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/wire/frame.hpp"
#include "cqg_webapi_fixture/nesting_testing.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi::fixture {
namespace {

using test_frames::Bytes;
using test_frames::delimited;
using test_frames::frame;

// A Node frame whose `child` chain is `levels` deep below the root; the innermost child holds
// `innermost`.
Bytes child_chain(std::size_t levels, const Bytes& innermost = {}) {
    Bytes body = innermost;
    for (std::size_t i = 0; i < levels; ++i) body = delimited({0x0A}, body);
    return body;
}

// `levels` unknown groups (field 9) inside each other.
Bytes group_chain(std::size_t levels) {
    Bytes out(levels, std::byte{0x53});
    out.insert(out.end(), levels, std::byte{0x54});
    return out;
}

auto decode_node(const Bytes& bytes) {
    return wire::decode_frame<Node>(bytes);
}

std::size_t chain_depth(const Node& node) {
    std::size_t depth = 0;
    for (const Node* n = &node; n->child; n = &*n->child) ++depth;
    return depth;
}

TEST(CqgWebapiNesting, HundredLevelsDecodeAndTheNextFails) {
    const auto deepest = decode_node(child_chain(100));
    ASSERT_TRUE(deepest) << deepest.error().render();
    EXPECT_EQ(chain_depth(*deepest), 100U);

    const auto too_deep = decode_node(child_chain(101));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().description, "recursion limit reached");
    // One pair per level that held the failing child, the root's included.
    ASSERT_EQ(too_deep.error().context.size(), 101U);
    EXPECT_EQ(too_deep.error().context.front(), (wire::ContextPair{"Node", "child"}));

    // Inside the 100th level no field may even be skipped: a one-byte unknown varint fails there.
    const auto skip_at_limit = decode_node(child_chain(100, frame({0x48, 0x01})));
    ASSERT_FALSE(skip_at_limit);
    EXPECT_EQ(skip_at_limit.error().description, "recursion limit reached");
    ASSERT_TRUE(decode_node(child_chain(99, frame({0x48, 0x01}))));
}

TEST(CqgWebapiNesting, UnknownGroupsHaveTheSameLimit) {
    ASSERT_TRUE(decode_node(group_chain(100)));
    const auto too_deep = decode_node(group_chain(101));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().render(),
              "failed to decode Protobuf message: recursion limit reached");
    // The same in the real envelope.
    ASSERT_TRUE(decode_cqg_server_msg(group_chain(100)));
    EXPECT_FALSE(decode_cqg_server_msg(group_chain(101)));
}

TEST(CqgWebapiNesting, FieldNamedTypeShowsItsRawName) {
    const auto bad = decode_node(child_chain(1, frame({0x12, 0x00})));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().render(),
              "failed to decode Protobuf message: Node.r#type: Node.child: invalid wire type: "
              "LengthDelimited (expected Varint)");
}

struct NestedRuleCase {
    const char* name;
    Bytes bytes;
    Node expected;
};

Node with_values(std::vector<std::uint32_t> values) {
    Node n;
    n.values = std::move(values);
    return n;
}

Node merged_child() {
    Node n;
    Node& child = n.child.emplace();
    child.type = 7;
    child.values = {1, 2};
    child.child.emplace().type = 3;
    return n;
}

TEST(CqgWebapiNesting, NestedAndRepeatedFieldsMergeInWireOrder) {
    Node two_children;
    two_children.children.emplace_back().type = 1;
    two_children.children.emplace_back();
    Node empty_child;
    empty_child.child.emplace();
    const std::vector<NestedRuleCase> cases = {
        {"packed then unpacked", frame({0x1A, 0x02, 0x01, 0x02, 0x18, 0x03}),
         with_values({1, 2, 3})},
        {"unpacked then packed", frame({0x18, 0x03, 0x1A, 0x03, 0x01, 0x80, 0x01}),
         with_values({3, 1, 128})},
        {"empty packed run", frame({0x1A, 0x00}), with_values({})},
        {"low 32 bits kept",
         frame({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
         with_values({0xFFFFFFFFU})},
        // A second occurrence of an optional message merges into the first: scalars overwritten,
        // lists extended, nested messages merged again.
        {"optional message merged",
         frame({0x0A, 0x04, 0x10, 0x05, 0x18, 0x01, 0x0A, 0x08, 0x10, 0x07, 0x18, 0x02, 0x0A, 0x02,
                0x10, 0x03}),
         merged_child()},
        {"empty nested message is present", frame({0x0A, 0x00}), empty_child},
        {"repeated message appends fresh values", frame({0x22, 0x02, 0x10, 0x01, 0x22, 0x00}),
         two_children},
    };
    for (const NestedRuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_node(c.bytes);
        ASSERT_TRUE(decoded) << decoded.error().render();
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(CqgWebapiNesting, PackedRunsKeepToTheirLength) {
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {frame({0x1A, 0x02, 0x01, 0x81, 0x01}), "Node.values: delimited length exceeded"},
        {frame({0x1A, 0x03, 0x01}), "Node.values: buffer underflow"},
        {frame({0x1A, 0x01, 0x80}), "Node.values: invalid varint"},
        {frame({0x1D, 0x00, 0x00, 0x00, 0x00}),
         "Node.values: invalid wire type: ThirtyTwoBit (expected Varint)"},
    };
    for (const auto& [bytes, error] : cases) {
        SCOPED_TRACE(test_frames::hex(bytes));
        const auto decoded = decode_node(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
}

// The kinds the worker's families do not use yet, and the one packed form the encoder writes.
TEST(CqgWebapiNesting, DoublesBytesAndPackedNumbersTravelExactly) {
    Node node;
    node.packed_values = {0, -1, 64};
    node.ratio = -2.5;
    node.raw = std::vector<std::byte>{std::byte{0xFF}, std::byte{0x00}};
    Bytes written;
    ASSERT_TRUE(wire::encode_frame(node, written));
    EXPECT_EQ(test_frames::hex(written),
              "2A 04 00 01 80 01 31 00 00 00 00 00 00 04 C0 3A 02 FF 00");
    const auto back = decode_node(written);
    ASSERT_TRUE(back) << back.error().render();
    EXPECT_EQ(*back, node);

    Bytes empty_lists;
    ASSERT_TRUE(wire::encode_frame(Node{}, empty_lists));
    EXPECT_TRUE(empty_lists.empty());  // an empty packed list is not written

    const std::vector<std::pair<Bytes, std::string>> failures = {
        {frame({0x31, 0x00, 0x00, 0x00, 0x00, 0x00}), "Node.ratio: buffer underflow"},
        {frame({0x30, 0x00}), "Node.ratio: invalid wire type: Varint (expected SixtyFourBit)"},
        {frame({0x3A, 0x03, 0xFF}), "Node.raw: buffer underflow"},
    };
    for (const auto& [bytes, error] : failures) {
        SCOPED_TRACE(test_frames::hex(bytes));
        const auto decoded = decode_node(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
}

// Copies are deep and independent; a moved-from box is empty, the moved-to one holds the value.
TEST(CqgWebapiNesting, MessagesCopyDeeply) {
    Node original = merged_child();
    Node copy = original;
    copy.child->child->type = 9;
    EXPECT_EQ(original.child->child->type, 3U);
    Node moved = std::move(copy);
    EXPECT_EQ(moved.child->child->type, 9U);
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi::fixture
