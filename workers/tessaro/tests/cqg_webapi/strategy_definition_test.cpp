// Strategy definition trees and user attributes in both directions from one field table: values
// and their exact bytes, the nesting budget a recursive tree runs into, and copies that share
// nothing with their source.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/messages/strategy_definition_testing.hpp"
#include "adapters/cqg/webapi/wire/frame.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::delimited;
using test_frames::frame;
using test_frames::hex;
using test_frames::repeat;

// Encodes any message of the field tables as a root, with no envelope around it.
template <class M>
Bytes strategy_bytes(const M& message) {
    Bytes out;
    // A fatal ASSERT needs a function that returns void, so a failed encode is recorded here and
    // the caller goes on with whatever is in out.
    EXPECT_TRUE(wire::encode_frame(message, out));
    return out;
}

// Decoding is checked for each row, writing only where the flag allows it.
struct StrategyCase {
    const char* name;
    StrategyDefinition value;
    Bytes bytes;
    bool encodes_to_bytes;  // false: the bytes decode to the value but are not what it writes
};

// emplace() sets the leg before its contract_id, so the node holds a leg even for contract 0.
StrategyNodeDefinition leg_node(std::uint32_t contract) {
    StrategyNodeDefinition node;
    node.leg.emplace().contract_id = contract;
    return node;
}

std::vector<StrategyCase> strategy_cases() {
    std::vector<StrategyCase> cases;
    {
        StrategyDefinition s;
        s.node_definitions.emplace_back().node_operation = 2;
        // The node's bytes 08 05 are dropped on reading. Writing the value again would give only
        // 10 02 inside the node, hence the false.
        cases.push_back({"field 1 of a node is skipped", s,
                         frame({0x3A, 0x04, 0x08, 0x05, 0x10, 0x02}), false});
    }
    {
        StrategyDefinition s;
        s.node_definitions.push_back(leg_node(0));
        // The encoder does not drop the zero: the leg holds 08 00, and an empty leg (1A 00) would
        // be a different frame.
        cases.push_back({"a leg without contract_id writes it as 0", s,
                         frame({0x3A, 0x04, 0x1A, 0x02, 0x08, 0x00}), true});
    }
    {
        StrategyDefinition s;
        s.node_number = -2;
        // The wire value 3 unfolds to -(3 + 1) / 2 = -2.
        cases.push_back({"node_number is zigzag", s, frame({0x50, 0x03}), true});
    }
    {
        StrategyDefinition s;
        s.exchange_strategy.emplace().requested_cqg_type = "A";
        // The second occurrence is empty and merges into the first without clearing it. Written
        // again, the strategy has a single exchange_strategy, so the row is read only.
        cases.push_back({"exchange_strategy twice merges, the text of the first kept", s,
                         frame({0x12, 0x03, 0x0A, 0x01, "A", 0x12, 0x00}), false});
    }
    {
        StrategyDefinition s;
        s.node_definitions = {leg_node(1), leg_node(2), leg_node(3)};
        // The reference points into the vector, so it is taken only once the list has its final
        // elements; a later insertion could invalidate it.
        StrategyNodeDefinition& both = s.node_definitions[1];
        both.nested_strategy.emplace().definition.is_tradable = true;
        // A leg and a nested strategy do not exclude each other: the second node holds 1A 02 08 02
        // and then 22 04 0A 02 58 01, ten bytes in all (0A).
        cases.push_back({"three nodes in order, one with both a leg and a nested strategy", s,
                         frame({0x3A, 0x04, 0x1A, 0x02, 0x08, 0x01,  //
                                0x3A, 0x0A, 0x1A, 0x02, 0x08, 0x02, 0x22, 0x04, 0x0A, 0x02, 0x58,
                                0x01,  //
                                0x3A, 0x04, 0x1A, 0x02, 0x08, 0x03}),
                         true});
    }
    {
        StrategyDefinition s;
        s.is_tradable = false;
        // An explicit false is written, so the reader can tell it from a strategy that says
        // nothing about being tradable.
        cases.push_back({"is_tradable false alone", s, frame({0x58, 0x00}), true});
    }
    {
        StrategyDefinition s;
        s.exchange_strategy.emplace();
        s.tick_size = 0.25;
        s.round_leg_mode = 1;
        // Keys 12, 19 and 28 are fields 2, 3 and 5. The tick size is a fixed eight-byte double,
        // lowest byte first: 0.25 is 0x3FD0000000000000, so D0 3F comes last.
        cases.push_back(
            {"a present empty exchange_strategy is written; fields ascend", s,
             frame({0x12, 0x00, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x3F, 0x28, 0x01}),
             true});
    }
    return cases;
}

TEST(CqgWebapiStrategyDefinition, ValuesAndBytesMatch) {
    for (const StrategyCase& c : strategy_cases()) {
        SCOPED_TRACE(c.name);
        const auto decoded = wire::decode_frame<StrategyDefinition>(c.bytes);
        ASSERT_TRUE(decoded) << decoded.error().render();
        EXPECT_EQ(*decoded, c.value);
        if (c.encodes_to_bytes) {
            EXPECT_EQ(hex(strategy_bytes(c.value)), hex(c.bytes));
        }
    }
}

TEST(CqgWebapiStrategyDefinition, UserAttributesAndErrors) {
    // Even an untouched attribute writes its first field, as an empty string, while the unset ones
    // leave no bytes.
    EXPECT_EQ(hex(strategy_bytes(UserAttribute{})), "0A 00");
    const auto attribute = wire::decode_frame<UserAttribute>(frame({0x12, 0x01, "v", 0x18, 0x02}));
    ASSERT_TRUE(attribute);
    EXPECT_EQ(*attribute, (UserAttribute{"", "v", true}));

    // The second field arrives with length 0 and must read as an empty string, not as an error.
    const auto algo =
        wire::decode_frame<AlgoStrategyDefinition>(frame({0x0A, 0x04, "TWAP", 0x12, 0x00}));
    ASSERT_TRUE(algo);
    EXPECT_EQ(algo->abbreviation, "TWAP");
    EXPECT_EQ(algo->definition, "");

    // In the last row nine bytes FF already supply 63 bits, so the tenth may add only one more: 01
    // would be valid, 02 overflows 64 bits. The path then climbs from the decimal through the leg
    // and the node to the root.
    const std::vector<std::pair<Bytes, std::string>> failures = {
        {frame({0x18, 0x01}),
         "StrategyDefinition.tick_size: invalid wire type: Varint (expected SixtyFourBit)"},
        {frame({0x12, 0x03, 0x0A, 0x01, 0xFF}),
         "ExchangeStrategy.requested_cqg_type: StrategyDefinition.exchange_strategy: invalid "
         "string "
         "value: data is not UTF-8 encoded"},
        {frame({0x3A, 0x0F, 0x1A, 0x0D, 0x3A, 0x0B, 0x08, repeat(0xFF, 9), 0x02}),
         "Decimal.significand: LegDefinition.option_delta: StrategyNodeDefinition.leg: "
         "StrategyDefinition.node_definitions: invalid varint"},
    };
    for (const auto& [bytes, error] : failures) {
        SCOPED_TRACE(hex(bytes));
        const auto decoded = wire::decode_frame<StrategyDefinition>(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
}

// A definition whose first node nests a strategy, `levels` deep; the innermost definition carries
// a user description.
Bytes nested_chain(std::size_t levels) {
    // Field 8 is the innermost content. The text lets the copy test recognise that it has reached
    // the deepest definition.
    Bytes definition = frame({0x42, 0x04, "leaf"});
    for (std::size_t i = 0; i < levels; ++i) {
        // The chain grows from the inside out because each wrapper's length depends on the
        // finished bytes within. One turn adds the definition (0A), then the nested strategy (22),
        // then the node (3A). With levels at 0 the bare leaf definition is returned.
        definition = delimited({0x3A}, delimited({0x22}, delimited({0x0A}, definition)));
    }
    return definition;
}

// Each strategy level takes three steps of the budget of 100 (node, nested strategy, definition):
// 33 levels fit, the 34th fails at its nested strategy.
constexpr std::size_t kDeepestLevels = 33;

TEST(CqgWebapiStrategyDefinition, NestingStopsAtTheBudgetWithTheFullPath) {
    // The deepest chain that fits uses 33 * 3 = 99 steps. One level more spends the 100th on its
    // node and has none left for the nested strategy inside it.
    ASSERT_TRUE(wire::decode_frame<StrategyDefinition>(nested_chain(kDeepestLevels)));
    const auto too_deep = wire::decode_frame<StrategyDefinition>(nested_chain(kDeepestLevels + 1));
    ASSERT_FALSE(too_deep);
    const auto& error = too_deep.error();
    EXPECT_EQ(error.description, "recursion limit reached");
    // Innermost first: the failing nested strategy of the 34th level, then three pairs per level.
    const std::vector<wire::ContextPair> cycle = {
        {"StrategyNodeDefinition", "nested_strategy"},
        {"StrategyDefinition", "node_definitions"},
        {"NestedStrategy", "definition"},
    };
    // The size must be asserted before the loop, since a path cut short would pass it element by
    // element. The expected count is 2 + 99 = 101: the failing level has no definition pair yet.
    ASSERT_EQ(error.context.size(), 2 + 3 * kDeepestLevels);
    for (std::size_t i = 0; i < error.context.size(); ++i) {
        SCOPED_TRACE(i);
        // Starting at the failing nested strategy, index 0 and each third one after it name
        // nested_strategy. The last index, 100, leaves 1 and so ends on node_definitions of the
        // root.
        EXPECT_EQ(error.context[i], cycle[i % 3]);
    }
}

TEST(CqgWebapiStrategyDefinition, ACopySharesNothingWithItsSource) {
    const auto decoded = wire::decode_frame<StrategyDefinition>(nested_chain(kDeepestLevels));
    ASSERT_TRUE(decoded);
    // A const view of the decoded value, so the edits below can only go through the copy.
    const StrategyDefinition& source = *decoded;
    StrategyDefinition copy = source;
    ASSERT_EQ(copy, source);

    // Walking to the bottom before editing matters: a copy that was deep for the first levels and
    // shared further down would pass if only the top were changed.
    StrategyDefinition* leaf = &copy;
    for (std::size_t i = 0; i < kDeepestLevels; ++i) {
        // Each step relies on the chain's shape, one node with a nested strategy per level.
        // Without either, front() or the arrow would have nothing to refer to, so the loop must
        // not run past kDeepestLevels.
        leaf = &leaf->node_definitions.front().nested_strategy->definition;
    }
    ASSERT_EQ(leaf->user_description, "leaf");
    leaf->user_description = "changed";
    // Besides the text, the list of nodes changes too, so both a string and a vector at the
    // deepest level are put to the test.
    leaf->node_definitions.emplace_back();

    // If any level were shared, the edit would show on both sides and the two would still be
    // equal.
    EXPECT_NE(copy, source);
    // The source is held against freshly built bytes, not against another copy, which could have
    // changed along with it. This also shows that the deepest chain can be written.
    EXPECT_EQ(hex(strategy_bytes(source)), hex(nested_chain(kDeepestLevels)));
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
