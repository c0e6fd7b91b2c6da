// The messages that hang off orders: fills, allocations, the leg algorithms and the strategy
// trading parameters. Each two-way value is written to exactly the bytes beside it and read back
// equal; the decode-only cases read to exactly their value or fail with their exact text and path.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/messages/envelopes_testing.hpp"
#include "adapters/cqg/webapi/messages/order_algorithms_testing.hpp"
#include "adapters/cqg/webapi/messages/strategy_trading_testing.hpp"
#include "adapters/cqg/webapi/messages/trades_testing.hpp"
#include "adapters/cqg/webapi/wire/frame.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::delimited;
using test_frames::frame;
using test_frames::hex;
using test_frames::repeat;

// The value writes exactly `bytes`, and those bytes read back to the value.
template <class M>
void expect_order_parameter_bytes(const char* name, const M& value, const Bytes& bytes) {
    // The trace names the value, because one test makes many of these calls. A failing ASSERT
    // returns from this helper only, so the caller carries on with its next value. Decoding uses
    // the expected bytes, not the written ones, which keeps the reading check valid even when the
    // writing check has failed.
    SCOPED_TRACE(name);
    Bytes written;
    ASSERT_TRUE(wire::encode_frame(value, written));
    EXPECT_EQ(hex(written), hex(bytes));
    const auto decoded = wire::decode_frame<M>(bytes);
    ASSERT_TRUE(decoded) << decoded.error().render();
    EXPECT_EQ(*decoded, value);
}

// For cases that are only read: a failed decode is recorded and a default M is returned, so the
// caller can go on without testing for a result. M must therefore be default constructible.
template <class M>
M decode_order_parameter(const Bytes& bytes) {
    auto decoded = wire::decode_frame<M>(bytes);
    EXPECT_TRUE(decoded) << hex(bytes) << ": " << decoded.error().render();
    return decoded ? std::move(*decoded) : M{};
}

// Thirteen bytes: a key with an eight-byte double of 0.0, then two varint fields at 0. The
// aggregation leg below embeds these bytes under the length 0D, so the two must change together.
const Bytes kZeroTaking = frame({0x09, repeat(0x00, 8), 0x10, 0x00, 0x18, 0x00});

TEST(CqgWebapiOrderParameters, TwoWayValuesWriteTheirExactBytes) {
    CrossOrderParameters cross;
    // Account -1 is zigzag 1 and side 2 is a plain varint, which makes a body of four bytes. The
    // side id was never set and is left out.
    SideAllocation& side = cross.side_allocations.emplace_back();
    side.account_id = -1;
    side.side = 2;
    expect_order_parameter_bytes("side allocation inside cross-order parameters", cross,
                                 frame({0x0A, 0x04, 0x10, 0x01, 0x28, 0x02}));
    CrossOrderParameters empty_side_cross;
    empty_side_cross.side_allocations.emplace_back();
    expect_order_parameter_bytes("an empty side allocation is its key and length 0",
                                 empty_side_cross, frame({0x0A, 0x00}));

    // Price steps are not zigzag coded. A negative one is sign-extended to 64 bits, which fills
    // nine groups of seven bits and leaves one bit for a tenth byte: nine FF and a 01.
    expect_order_parameter_bytes("a negative price step is a ten-byte varint",
                                 PriceShifting{-1, {}, {}}, frame({0x08, repeat(0xFF, 9), 0x01}));
    expect_order_parameter_bytes("a price step of 0 is still written", PriceShifting{},
                                 frame({0x08, 0x00}));

    AllocatedAccount account;
    account.account_id = 0;
    expect_order_parameter_bytes("a present account id of 0 is written", account,
                                 frame({0x08, 0x00}));
    expect_order_parameter_bytes("an absent account id is not", AllocatedAccount{}, Bytes{});

    ExternalAccount external;
    external.give_up_member_id = "G";
    expect_order_parameter_bytes("one string of an external account", external,
                                 frame({0x22, 0x01, "G"}));

    // The fields are set in another order than they are written: the output goes by field number,
    // 2, 15 and 17. The value 0x80000000 has its top bit set, so extending it as a signed number
    // would give ten bytes in place of 80 80 80 80 08.
    PrimaryOrdersLimit primary;
    primary.ticks_away_to_work = -1;
    primary.queue_holders_min_size = 0xFFFFFFFFU;
    primary.dom_multilevel_qty = 0x80000000U;
    expect_order_parameter_bytes(
        "ticks away -1 sign-extended; the unsigned fields zero-extended, five bytes at most",
        primary,
        frame({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x78, repeat(0xFF, 9), 0x01, 0x88, 0x01, 0x80,
               0x80, 0x80, 0x80, 0x08}));

    expect_order_parameter_bytes("market taking all zero writes its three required fields",
                                 MarketTakingParameters{}, kZeroTaking);

    // The unset members of the leg produce nothing, so the present but empty market secondary is
    // visible only through its key 2A with length 0. Dropping empty messages would lose the choice
    // it stands for.
    LimitOrderLegDescription leg;
    leg.secondary_orders_market.emplace();
    leg.node_number = -1;
    expect_order_parameter_bytes("a present market secondary is its key and 0; node -1 zigzag", leg,
                                 frame({0x2A, 0x00, 0x60, 0x01}));
    // The two primaries are independent optionals, not alternatives: setting or reading one does
    // not clear the other. The sniper has a required field, so its body is 08 00, while the limit
    // body is empty.
    LimitOrderLegDescription both_primaries;
    both_primaries.primary_order_limit.emplace();
    both_primaries.primary_order_sniper.emplace();
    expect_order_parameter_bytes("limit and sniper primaries at once", both_primaries,
                                 frame({0x12, 0x00, 0x1A, 0x02, 0x08, 0x00}));

    // Neither parameter set is optional here, so both appear without being set. The first has the
    // 13 bytes of kZeroTaking as its body, the second has none.
    expect_order_parameter_bytes("an empty aggregation leg writes both parameter sets",
                                 AggregationLegDescription{},
                                 frame({0x1A, 0x0D, kZeroTaking, 0x22, 0x00}));
    expect_order_parameter_bytes("stop_side written when unset", StrategyStopOrderParameters{},
                                 frame({0x10, 0x00}));
    expect_order_parameter_bytes("overfill_mode written when unset",
                                 StrategyAggregationParameters{}, frame({0x10, 0x00}));
    StrategyOrderLegParameters leg_parameters;
    leg_parameters.account_id = -1;
    leg_parameters.reserved1 = 7;
    expect_order_parameter_bytes("account -1 zigzag; reserved1 like any field", leg_parameters,
                                 frame({0x08, 0x07, 0x10, 0x01}));

    // Entries made by resize are defaults, and each still gets a key and length 0, which keeps the
    // list sizes. The price step in the second limit entry is wrapped twice: 08 03 in a body of 2,
    // and that in a body of 4.
    StrategyTradingParameters trading;
    trading.limit_order_parameters.resize(2);
    trading.limit_order_parameters[1].price_shifting.emplace().price_step = 3;
    trading.market_order_parameters.resize(1);
    expect_order_parameter_bytes(
        "all of field 1 before all of field 2, each in list order", trading,
        frame({0x0A, 0x00, 0x12, 0x00, 0x12, 0x04, 0x32, 0x02, 0x08, 0x03}));
}

TEST(CqgWebapiOrderParameters, DecodeOnlyValues) {
    const Trade empty_trade = decode_order_parameter<Trade>(Bytes{});
    EXPECT_EQ(empty_trade, Trade{});
    EXPECT_EQ(empty_trade.price_correct, 0.0);
    // Field 20 stands between two values for side. The skip must consume its value 05 as well, or
    // the second side would be misread and the first one kept.
    const Trade trade = decode_order_parameter<Trade>(
        frame({0x38, 0x01, 0xA0, 0x01, 0x05, 0x38, 0x02, 0x62, 0x02, 0x08, 0x05}));
    EXPECT_EQ(trade.side, 2U) << "field 20 skipped, the second side kept";
    EXPECT_EQ(trade.trade_utc_timestamp.seconds, 5);

    // An empty string in a list is an element of its own: 32 00 has to give "" at its place
    // between "a" and "b".
    const OrderEntitlement entitlement = decode_order_parameter<OrderEntitlement>(
        frame({0x32, 0x01, "a", 0x32, 0x00, 0x32, 0x01, "b", 0x32, 0x01, "c"}));
    EXPECT_EQ(entitlement.algo_strategies, (std::vector<std::string>{"a", "", "b", "c"}));

    // Zigzag maps odd numbers to negatives, -(n + 1) / 2, so 3 reads as -2. In the side allocation
    // below, 4 reads as 2 and 1 as -1.
    EXPECT_EQ(decode_order_parameter<SyntheticHang>(frame({0x08, 0x03})).hang_id, -2);
    const SideAllocation side =
        decode_order_parameter<SideAllocation>(frame({0x08, 0x04, 0x10, 0x01}));
    EXPECT_EQ(side.side_id, 2);
    EXPECT_EQ(side.account_id, -1);

    const LimitOrderLegDescription leg = decode_order_parameter<LimitOrderLegDescription>(
        frame({0x2A, 0x04, 0x08, 0x01, 0x12, 0x00, 0x60, 0x03}));
    EXPECT_TRUE(leg.secondary_orders_market) << "a non-empty market secondary's contents skipped";
    EXPECT_EQ(leg.node_number, -2);

    // Field 21 comes as a varint, as eight bytes, as a length with its data and as four bytes. The
    // real field is put last on purpose: it reads properly only if each skip took exactly its own
    // bytes. Its value 2^32 + 5 is cut to 5.
    const PrimaryOrdersLimit unknown = decode_order_parameter<PrimaryOrdersLimit>(
        frame({0xA8, 0x01, 0x01, 0xA9, 0x01, repeat(0x00, 8), 0xAA, 0x01, 0x01, 0x00, 0xAD, 0x01,
               repeat(0x00, 4), 0x10, 0x85, 0x80, 0x80, 0x80, 0x10}));
    PrimaryOrdersLimit low_bits;
    low_bits.queue_holders_min_size = 5;
    EXPECT_EQ(unknown, low_bits) << "field 21 dropped in every wire type; low 32 bits kept";

    // The profit offset arrives twice around the entries: zigzag 2 is 1, then 5 replaces it with
    // -3. The three entries stay separate: an empty one, one with an id, and one whose nested
    // structure has an empty body and still counts as present.
    const CompoundOrderStructure compound = decode_order_parameter<CompoundOrderStructure>(frame(
        {0x20, 0x02, 0x1A, 0x00, 0x1A, 0x03, 0x0A, 0x01, "x", 0x20, 0x05, 0x1A, 0x02, 0x12, 0x00}));
    EXPECT_EQ(compound.profit_offset, -3);
    ASSERT_EQ(compound.compound_order_entries.size(), 3U);
    EXPECT_EQ(compound.compound_order_entries[0], CompoundOrderStructureEntry{});
    EXPECT_EQ(compound.compound_order_entries[1].chain_order_id, "x");
    EXPECT_TRUE(compound.compound_order_entries[2].compound_order_structure);

    // The writer puts the whole market list first, but the reader accepts the two lists mixed.
    // Each keeps its own arrival order, so the limit entries marked 1 and 2 stay in that order
    // with a market entry between them.
    const StrategyTradingParameters interleaved = decode_order_parameter<StrategyTradingParameters>(
        frame({0x12, 0x02, 0x08, 0x01, 0x0A, 0x02, 0x10, 0x01, 0x12, 0x02, 0x08, 0x02}));
    ASSERT_EQ(interleaved.market_order_parameters.size(), 1U);
    ASSERT_EQ(interleaved.limit_order_parameters.size(), 2U);
    EXPECT_EQ(interleaved.limit_order_parameters[0].reserved1, 1U);
    EXPECT_EQ(interleaved.limit_order_parameters[1].reserved1, 2U);

    const StrategyMarketOrderParameters market =
        decode_order_parameter<StrategyMarketOrderParameters>(
            frame({0x18, 0x01, 0x22, 0x00, 0x10, 0x01}));
    StrategyMarketOrderParameters replenish;
    replenish.replenish_on_primary_fill = true;
    EXPECT_EQ(market, replenish) << "fields 3 and 4 dropped";
    const SyntheticStrategyProperties properties =
        decode_order_parameter<SyntheticStrategyProperties>(frame({0x20, 0x01, 0x28, 0x02}));
    EXPECT_EQ(properties.released, true) << "field 4 dropped";

    // Goes through the whole envelope: a report of nine bytes with id 7, and in it a definition
    // whose only content is a reason with an empty key. The key is present on the wire, so the
    // reason must be present too.
    const auto server = decode_cqg_server_msg(
        frame({0x0A, 0x09, 0x08, 0x07, 0x9A, 0x01, 0x04, 0x12, 0x02, 0x0A, 0x00}));
    ASSERT_TRUE(server) << server.error().render();
    ASSERT_EQ(server->information_reports.size(), 1U);
    const InformationReport& report = server->information_reports[0];
    EXPECT_EQ(report.id, 7U);
    ASSERT_TRUE(report.strategy_definition_report);
    EXPECT_EQ(report.strategy_definition_report->contract_metadata, ContractMetadata{})
        << "no field 1: contract metadata in its initial state";
    ASSERT_TRUE(report.strategy_definition_report->reason_for_non_tradability);
    EXPECT_EQ(report.strategy_definition_report->reason_for_non_tradability->key, "");
}

// Nested compound structures, each level an entry holding a structure.
Bytes compound_chain(int levels) {
    // Each pass wraps the result so far in a structure (field 2) and that in an entry (field 3),
    // so one level adds two nested messages. The result is the body of the outermost structure,
    // and for 0 levels it is empty.
    Bytes inner;
    for (int i = 0; i < levels; ++i) inner = delimited({0x1A}, delimited({0x12}, inner));
    return inner;
}

TEST(CqgWebapiOrderParameters, FailuresNameEveryLevel) {
    // The checks sit in a lambda returning void, so a failing ASSERT leaves only that case and the
    // later ones still run. The common prefix is added here, and the callers give just the path
    // and the cause.
    const auto fails = [](auto decoded, const std::string& error) {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    };
    const std::string varint_for_double = "invalid wire type: Varint (expected SixtyFourBit)";
    fails(wire::decode_frame<Commission>(frame({0x10, 0x01})),
          "Commission.commission: " + varint_for_double);
    // The key announces eight bytes and seven follow. The reader must report the shortage and not
    // pad the double.
    fails(wire::decode_frame<Commission>(frame({0x11, repeat(0x00, 7)})),
          "Commission.commission: buffer underflow");
    fails(wire::decode_frame<Trade>(frame({0x68, 0x01})),
          "Trade.price_correct: " + varint_for_double);
    fails(wire::decode_frame<Trade>(frame({0x69, repeat(0x00, 7)})),
          "Trade.price_correct: buffer underflow");
    // The initial offset has a different number in each of the three secondary kinds: 1, 2 and 3,
    // seen in the keys 08, 10 and 18. Each message is therefore checked for its own number and its
    // own name in the path.
    fails(wire::decode_frame<SecondaryOrdersLimit>(frame({0x08, 0x00})),
          "SecondaryOrdersLimit.initial_offset: " + varint_for_double);
    fails(wire::decode_frame<SecondaryOrdersPayUp>(frame({0x10, 0x00})),
          "SecondaryOrdersPayUp.initial_offset: " + varint_for_double);
    fails(wire::decode_frame<SecondaryOrdersTrailing>(frame({0x18, 0x00})),
          "SecondaryOrdersTrailing.initial_offset: " + varint_for_double);
    fails(
        wire::decode_frame<LimitOrderLegDescription>(frame({0x32, 0x02, 0x18, 0x80})),
        "SecondaryOrdersPayUp.condition_timeout: LimitOrderLegDescription.secondary_orders_payup: "
        "invalid varint");
    // A varint where a double belongs, three messages deep: the multiplier in a leg, the leg in a
    // limit entry, the entry in the trading parameters. Each level adds its own name behind the
    // inner ones.
    fails(
        wire::decode_frame<StrategyTradingParameters>(frame({0x12, 0x04, 0x3A, 0x02, 0x48, 0x01})),
        "LimitOrderLegDescription.volume_multiplier: "
        "StrategyLimitOrderParameters.leg_descriptions: "
        "StrategyTradingParameters.limit_order_parameters: " +
            varint_for_double);
    fails(
        wire::decode_frame<StrategyTradingParameters>(frame({0x12, 0x03, 0x4A, 0x01, 0xFF})),
        "StrategyLimitOrderParameters.node_path: StrategyTradingParameters.limit_order_parameters: "
        "invalid string value: data is not UTF-8 encoded");
    fails(
        wire::decode_frame<StrategyDefinitionReport>(frame({0x12, 0x03, 0x0A, 0x01, 0xFF})),
        "Text.key: StrategyDefinitionReport.reason_for_non_tradability: invalid string value: data "
        "is not UTF-8 encoded");
    // The path spells this field r#type. The whole text is compared, so that spelling is part of
    // what the decoder has to produce.
    fails(wire::decode_frame<CompoundOrderStructure>(frame({0x09, repeat(0x00, 8)})),
          "CompoundOrderStructure.r#type: invalid wire type: SixtyFourBit (expected Varint)");
    fails(wire::decode_frame<Trade>(frame({0x82, 0x01, 0x02, 0x08, 0x80})),
          "Decimal.significand: Trade.qty: invalid varint");

    // 40 levels are 80 nested messages and must be read; 60 levels are 120 and must be refused.
    // The limit has to lie between the two, which keeps hostile or corrupt nesting from using up
    // the stack.
    EXPECT_TRUE(wire::decode_frame<CompoundOrderStructure>(compound_chain(40)));
    const auto too_deep = wire::decode_frame<CompoundOrderStructure>(compound_chain(60));
    ASSERT_FALSE(too_deep);
    // Only the description is compared here. The rendered text would also carry the names of the
    // many levels passed on the way.
    EXPECT_EQ(too_deep.error().description, "recursion limit reached");
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
