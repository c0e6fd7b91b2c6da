// The server's answers to the worker's orders: order statuses with their transactions, trades and
// strategy leg fills, and order request rejects, read from the server's bytes with their exact
// values, failures and paths; a whole fill frame read back equal, copied deeply and moved without
// copying its texts or lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "adapters/cqg/webapi/wire/frame.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::decoded_as;
using test_frames::delimited;
using test_frames::frame;
using test_frames::hex;
using test_frames::repeat;

// A std::vector that grows copies its elements when their move constructor may throw and they can
// be copied. A member with a throwing move would thus turn cheap hand-overs into deep copies
// without any error, so the build stops here instead.
static_assert(std::is_nothrow_move_constructible_v<OrderStatus> &&
                  std::is_nothrow_move_assignable_v<OrderStatus>,
              "a decoded status is handed on by moving it");

// ServerMsg.order_statuses holding one status of these bytes.
Bytes status_frame(const Bytes& status) {
    // Used where a test needs a status inside the envelope. An empty argument gives 2A 00, a
    // status that is present but has no fields.
    return delimited({0x2A}, status);
}

// One status holding one transaction of these bytes.
Bytes transaction_frame(const Bytes& transaction) {
    // The transaction goes under field 15 of a status and that status into the envelope. Errors in
    // it therefore carry both outer names in their path.
    return status_frame(delimited({0x7A}, transaction));
}

TEST(CqgWebapiOrderStatus, TransactionsAndRejectsKeepWhatArrives) {
    // Numbers 50 and 51 do not exist in a transaction: skipped in any form, the next field read.
    const auto holes =
        decoded_as<TransactionStatus>(frame({0x90, 0x03, 0x01, 0x92, 0x03, 0x01, 0xAA, 0x98, 0x03,
                                             0x7F, 0x9A, 0x03, 0x00, 0x08, 0x07}));
    // Comparing with a value that has only its status set shows that the skipped fields left no
    // trace elsewhere, not just that the status after them was found.
    TransactionStatus only_status;
    only_status.status = 7;
    EXPECT_EQ(holes, only_status);

    // The transaction id has five empty groups of seven bits and then 0x20, so 2^5 is shifted by
    // 35 to give 2^40. The status holds 2^32 + 5 and keeps only 5, so the two widths must not
    // share one cut-off.
    const auto ids = decoded_as<TransactionStatus>(
        frame({0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x08, 0x85, 0x80, 0x80, 0x80, 0x10}));
    EXPECT_EQ(ids.trans_id, std::uint64_t{1} << 40U) << "a 64-bit varint keeps all its bits";
    EXPECT_EQ(ids.status, 5U) << "a 32-bit varint keeps its low 32 bits";

    // The current instructions come packed (1, 3) and then singly (4), and both go to one list.
    // The previous instructions have the neighbouring number 24 and must land in their own list.
    const auto lists = decoded_as<TransactionStatus>(
        frame({0xCA, 0x01, 0x02, 0x01, 0x03, 0xC8, 0x01, 0x04, 0xC0, 0x01, 0x09}));
    EXPECT_EQ(lists.exec_instructions, (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_EQ(lists.prev_exec_instructions, (std::vector<std::uint32_t>{9}));

    const auto fill = decoded_as<TransactionStatus>(frame(
        {0xB1, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,                            //
         0xB2, 0x02, 0x0F, 0x0A, 0x01, "L",  0x12, 0x01, "E",  0x19, repeat(0, 6), 0x00, 0x40,  //
         0xBA, 0x02, 0x05, 0x08, 0x02, 0x1A, 0x01, "a",                                         //
         0xBA, 0x02, 0x05, 0x08, 0x04, 0x1A, 0x01, "b",                                         //
         0xC2, 0x02, 0x02, 0x08, 0x05, 0xC2, 0x02, 0x02, 0x10, 0x06}));
    // The bytes end in F8 3F, so read from the low end they are 0x3FF8000000000000, the double
    // 1.5. The leg quantity ends in 00 40 in the same way and gives 2.0. Both are exact in binary,
    // so they can be compared with ==.
    EXPECT_EQ(fill.correct_fill_price, 1.5) << "eight bytes, little-endian";
    ASSERT_EQ(fill.strategy_leg_fills.size(), 1U);
    EXPECT_EQ(fill.strategy_leg_fills[0].leg_order_id, "L");
    EXPECT_EQ(fill.strategy_leg_fills[0].leg_execution_id, "E");
    EXPECT_EQ(fill.strategy_leg_fills[0].qty, 2.0);
    ASSERT_TRUE(fill.synthetic_hang) << "twice: one hang, the second merged into the first";
    // Within the merged hang, the id is replaced, zigzag 2 for 1 and then 4 for 2, while the order
    // ids of both pieces are appended. A merge thus follows the rule of each inner field.
    EXPECT_EQ(fill.synthetic_hang->hang_id, 2);
    EXPECT_EQ(fill.synthetic_hang->order_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fill.trans_utc_timestamp.seconds, 5);
    EXPECT_EQ(fill.trans_utc_timestamp.nanos, 6) << "the required instant merges too";
    EXPECT_FALSE(fill.fill_qty) << "neither form of a pair is filled from the other";
    EXPECT_FALSE(fill.uint32_fill_qty);

    // The same field number three times, but here it is a list: the rejects stay three elements
    // and do not merge as a singular message would. The last has details whose text is empty yet
    // present.
    const auto rejects =
        decode_cqg_server_msg(frame({0x12, 0x04, 0x1A, 0x02, "no", 0x12, 0x04, 0x08, 0x09, 0x10,
                                     0x02, 0x12, 0x04, 0x22, 0x02, 0x12, 0x00}));
    ASSERT_TRUE(rejects) << rejects.error().render();
    ASSERT_EQ(rejects->order_request_rejects.size(), 3U);
    OrderRequestReject text_only;
    text_only.text_message = "no";
    EXPECT_EQ(rejects->order_request_rejects[0], text_only) << "request id and code stay 0";
    EXPECT_EQ(rejects->order_request_rejects[1].request_id, 9U);
    EXPECT_EQ(rejects->order_request_rejects[1].reject_code, 2U);
    ASSERT_TRUE(rejects->order_request_rejects[2].details);
    EXPECT_EQ(rejects->order_request_rejects[2].details->text, "");
}

TEST(CqgWebapiOrderStatus, StatusesKeepWhatArrives) {
    const auto empty = decode_cqg_server_msg(status_frame({}));
    ASSERT_TRUE(empty);
    // A status without content still counts as an element and equals a default OrderStatus. Its
    // order stays absent, so code that handles a status has to test for it before use.
    ASSERT_EQ(empty->order_statuses.size(), 1U);
    EXPECT_EQ(empty->order_statuses[0], OrderStatus{});
    EXPECT_FALSE(empty->order_statuses[0].order);

    const auto values = decoded_as<OrderStatus>(frame({
        0x0A, 0x02, 0x05, 0x07, 0x08, 0x09,                          // subscription ids
        0x18, 0x01, 0x18, 0x02, 0x22, 0x01, "a",  0x22, 0x01, "b",   // status, order id twice
        0x72, 0x04, 0x08, 0x01, 0x18, 0x05,                          // order
        0x72, 0x05, 0x18, 0x06, 0x22, 0x01, "c",                     // order again
        0xA0, 0x01, 0x03, 0x10, 0x02,                                // account id, snapshot
        0x98, 0x03, 0x01, 0x9A, 0x03, 0x01, 0xAA, 0xB0, 0x01, 0x01,  // 51 twice, hang count
        0x9A, 0x01, 0x02, 0x08, 0x01, 0x9A, 0x01, 0x00,              // two contracts
    }));
    EXPECT_EQ(values.subscription_ids, (std::vector<std::uint32_t>{5, 7, 9}));
    EXPECT_EQ(values.status, 2U);
    EXPECT_EQ(values.order_id, "b");
    // The two pieces of the order merge into one: account id from the first, client order id from
    // the second, and contract id 5 replaced by 6. Contract metadata below is a list, so its two
    // occurrences, one of them empty, stay apart.
    ASSERT_TRUE(values.order);
    EXPECT_EQ(values.order->account_id, -1) << "set only by the first occurrence";
    EXPECT_EQ(values.order->contract_id, 6U) << "set by both: the second wins";
    EXPECT_EQ(values.order->cl_order_id, "c");
    EXPECT_EQ(values.account_id, -2);
    EXPECT_EQ(values.is_snapshot, true) << "any non-zero varint is true";
    EXPECT_EQ(values.hang_count, 1U) << "read after the skipped field 51";
    ASSERT_EQ(values.contract_metadata.size(), 2U);
    EXPECT_EQ(values.contract_metadata[0].contract_id, 1U);
    EXPECT_EQ(values.contract_metadata[1], ContractMetadata{});
    EXPECT_FALSE(values.uint32_fill_qty);
    EXPECT_FALSE(values.fill_qty);
}

// A broken status or transaction fails the whole frame, the statuses before it included, and the
// path names the field that broke from the innermost message outwards.
TEST(CqgWebapiOrderStatus, MalformedFieldsFailTheFrameWithTheirPath) {
    const std::string wrong_len = "invalid wire type: LengthDelimited (expected Varint)";
    // The path names only what the reader had recognised. A key of 0, a cut varint in unknown
    // field 51 and an overlong unknown field 50 have no name of their own, so their paths begin at
    // the enclosing message. Likewise a length that does not fit stops at details, since its body
    // was never entered.
    const std::vector<std::pair<Bytes, std::string>> failures = {
        {status_frame(frame({0x1A, 0x00})),
         "OrderStatus.status: ServerMsg.order_statuses: " + wrong_len},
        {frame({status_frame({}), status_frame(frame({0x1A, 0x00}))}),
         "OrderStatus.status: ServerMsg.order_statuses: " + wrong_len},
        {status_frame(frame({0x00, 0x00})), "ServerMsg.order_statuses: invalid tag value: 0"},
        {status_frame(frame({0x98, 0x03, 0x80})), "ServerMsg.order_statuses: invalid varint"},
        {status_frame(frame({0x32, 0x01, 0xFF})),
         "OrderStatus.exec_order_id: ServerMsg.order_statuses: invalid string value: data is not "
         "UTF-8 encoded"},
        {status_frame(frame({0x72, 0x02, 0x22, 0x05})),
         "Order.cl_order_id: OrderStatus.order: ServerMsg.order_statuses: buffer underflow"},
        {transaction_frame(frame({0x0A, 0x00})),
         "TransactionStatus.status: OrderStatus.transaction_statuses: ServerMsg.order_statuses: " +
             wrong_len},
        {transaction_frame(frame({0xB0, 0x04, 0x00})),
         "TransactionStatus.correct_fill_price: OrderStatus.transaction_statuses: "
         "ServerMsg.order_statuses: invalid wire type: Varint (expected SixtyFourBit)"},
        {transaction_frame(frame({0xB2, 0x02, 0x08, 0x19, repeat(0, 7)})),
         "StrategyLegFill.qty: TransactionStatus.strategy_leg_fills: "
         "OrderStatus.transaction_statuses: ServerMsg.order_statuses: buffer underflow"},
        {transaction_frame(frame({0x4A, 0x02, 0x10, 0x80})),
         "Trade.contract_id: TransactionStatus.trades: OrderStatus.transaction_statuses: "
         "ServerMsg.order_statuses: invalid varint"},
        {transaction_frame(frame({0x92, 0x03, 0x05})),
         "OrderStatus.transaction_statuses: ServerMsg.order_statuses: buffer underflow"},
        {frame({0x12, 0x02, 0x22, 0x05}),
         "OrderRequestReject.details: ServerMsg.order_request_rejects: buffer underflow"},
    };
    // ServerMsg must fail as a whole, so a result of any kind is wrong here, including one that
    // keeps only the good status in the second row. The trace shows which bytes were accepted.
    for (const auto& [bytes, error] : failures) {
        SCOPED_TRACE(hex(bytes));
        const auto decoded = decode_cqg_server_msg(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
}

Decimal decimal(std::int64_t significand, std::int32_t exponent) {
    Decimal d;
    d.significand = significand;
    d.exponent = exponent;
    return d;
}

Timestamp instant(std::int64_t seconds, std::int32_t nanos) {
    Timestamp t;
    t.seconds = seconds;
    t.nanos = nanos;
    return t;
}

// A partly filled spread order as a fill frame carries it: its terms, the acknowledgement and two
// fills with their trades and leg fills, and both legs' contracts.
ServerMsg fill_message() {
    ServerMsg message;
    OrderStatus& s = message.order_statuses.emplace_back();
    s.subscription_ids = {3};
    s.is_snapshot = false;
    s.status = 4;
    // The length matters: a short string may be stored inside the string object, and then its
    // address changes on a move. This one needs separate storage, which lets the test below follow
    // its data pointer from one object to the other.
    s.order_id = "1778241109-long-enough-not-to-fit-a-short-string";
    s.chain_order_id = "1778241109";
    s.fill_cnt = 2;
    s.scaled_avg_fill_price = -25;
    s.entered_by_user = "trader-7";
    s.first_statement_date = 1'798'502'400'000;
    s.account_id = 16'958'204;
    s.status_utc_timestamp = instant(1'798'534'861, 250'000'000);
    s.submission_utc_timestamp = instant(1'798'534'800, 417'000'000);
    s.avg_fill_price_correct = -0.0625;
    // The quantities agree with each other: 2 filled and 1 remaining make the 3 ordered below, and
    // the loop adds two fills of 1. Keep them in step when changing the message.
    s.fill_qty.emplace() = decimal(2, 0);
    s.remaining_qty.emplace() = decimal(1, 0);
    s.fill_commission.emplace() = Commission{"USD", 4.2};
    s.exchange_extra_attributes.push_back({"venue", "XCBT", std::nullopt});
    Order& order = s.order.emplace();
    order.account_id = 16'958'204;
    order.contract_id = 2042;
    order.cl_order_id = "OZH-20261229-000417";
    order.order_type = 2;
    order.duration = 1;
    order.side = 1;
    order.scaled_limit_price = -25;
    order.qty.emplace() = decimal(3, 0);
    // Transaction 0 has status 2 and no fill; 1 and 2 have status 6, a trade and two leg fills.
    // Both shapes therefore pass through the codec in one list.
    for (int i = 0; i < 3; ++i) {
        TransactionStatus& t = s.transaction_statuses.emplace_back();
        t.status = i == 0 ? 2U : 6U;
        // Ids start at 2^40, beyond 32 bits. An encoder or decoder that cut them would return 0, 1
        // and 2, and the comparison would fail.
        t.trans_id = (std::uint64_t{1} << 40U) + static_cast<std::uint64_t>(i);
        t.cl_order_id = order.cl_order_id;
        t.trans_utc_timestamp = instant(1'798'534'800 + i, 0);
        t.exec_instructions = {1, 3};
        t.order_qty.emplace() = decimal(3, 0);
        // The acknowledgement ends here, leaving its fill fields absent and its trades empty. The
        // copy test below changes trades and leg fills at indexes 1 and 2, where they exist.
        if (i == 0) continue;
        t.fill_qty.emplace() = decimal(1, 0);
        t.scaled_fill_price = -25;
        // Matches the scaled price: -25 times the 0.0025 set as price scale on the contracts is
        // -0.0625. That is a negative power of two, so it is held exactly.
        t.correct_fill_price = -0.0625;
        Trade& trade = t.trades.emplace_back();
        trade.trade_id = "T" + std::to_string(i);
        trade.contract_id = 2042;
        trade.scaled_price = -25;
        trade.side = 1;
        trade.trade_utc_timestamp = t.trans_utc_timestamp;
        trade.price_correct = -0.0625;
        trade.qty.emplace() = decimal(1, 0);
        for (const char* leg : {"L1", "L2"})
            t.strategy_leg_fills.push_back({leg, "X" + std::to_string(i), 1.0});
    }
    for (const std::uint32_t contract : {2040U, 2041U}) {
        ContractMetadata& m = s.contract_metadata.emplace_back();
        m.contract_id = contract;
        m.contract_symbol = "F.US.ZCE" + std::to_string(contract);
        m.correct_price_scale = 0.0025;
        m.tick_size = 0.25;
    }
    return message;
}

TEST(CqgWebapiOrderStatus, AFillFrameReadsBackEqualCopiesDeeplyAndMovesCheaply) {
    const ServerMsg message = fill_message();
    Bytes bytes;
    ASSERT_TRUE(encode_cqg_server_msg(message, bytes));
    auto decoded = decode_cqg_server_msg(bytes);
    ASSERT_TRUE(decoded) << decoded.error().render();
    // An ASSERT, because the lines after it index into the decoded status, its transactions and
    // their lists. They rely on the decoded value having the same shape as the message.
    ASSERT_EQ(*decoded, message);

    // The status is taken out of the decoded message by a move, and that message is not used
    // again. The later comparisons go to message, which is never changed.
    OrderStatus source = std::move(decoded->order_statuses[0]);
    OrderStatus copy = source;
    // The edits reach different kinds of storage: a string in the optional order, elements of
    // lists within a list, an optional string in a list, and a member of an optional message. If a
    // copy shared one of these, the source would change with it and no longer equal message.
    copy.order->cl_order_id.push_back('x');
    copy.transaction_statuses[1].trades[0].trade_id = "changed";
    copy.transaction_statuses[2].strategy_leg_fills[1].qty = 9.0;
    copy.contract_metadata[0].contract_symbol.reset();
    copy.fill_commission->commission = 0;
    EXPECT_NE(copy, source);
    EXPECT_EQ(source, message.order_statuses[0]) << "the copy shares nothing with its source";

    // The addresses are noted before the move, since source must not be read for its values
    // afterwards.
    const char* order_id = source.order_id.data();
    const TransactionStatus* transactions = source.transaction_statuses.data();
    // The order's address must also survive the move, so the order has to live outside the status
    // object. A plain std::optional keeps its value inside and would give a new address.
    const Order* order = &*source.order;
    const OrderStatus moved = std::move(source);
    EXPECT_EQ(moved.order_id.data(), order_id);
    EXPECT_EQ(moved.transaction_statuses.data(), transactions);
    EXPECT_EQ(&*moved.order, order);
    EXPECT_EQ(moved, message.order_statuses[0]);
}

// Seeds of the fuzz target: one fill as the server writes it.
TEST(CqgWebapiOrderStatus, AOneFillFrameDecodes) {
    // The lengths depend on each other: the trade has 12 bytes (0C), the transaction around it 39
    // (27) and the status 49 (31). Adding or removing a byte inside means changing each length
    // around it.
    const Bytes one_fill =
        frame({0x2A, 0x31, 0x18,         0x05, 0x22, 0x02, "O1", 0x50, 0x01, 0x7A, 0x27,
               0x08, 0x06, 0x10,         0x02, 0x32, 0x02, "C1", 0x40, 0x31, 0x4A, 0x0C,
               0x0A, 0x02, "T1",         0x10, 0x07, 0x30, 0x31, 0x38, 0x01, 0x62, 0x00,
               0xB1, 0x04, repeat(0, 6), 0x04, 0x40, 0xA2, 0x03, 0x02, 0x08, 0x01});
    const auto decoded = decode_cqg_server_msg(one_fill);
    ASSERT_TRUE(decoded) << decoded.error().render();
    ASSERT_EQ(decoded->order_statuses.size(), 1U);
    const OrderStatus& s = decoded->order_statuses[0];
    EXPECT_EQ(s.status, 5U);
    EXPECT_EQ(s.fill_cnt, 1U);
    ASSERT_EQ(s.transaction_statuses.size(), 1U);
    const TransactionStatus& t = s.transaction_statuses[0];
    EXPECT_EQ(t.status, 6U);
    EXPECT_EQ(t.trans_id, 2U);
    EXPECT_EQ(t.cl_order_id, "C1");
    // The byte 31 is 49, an odd zigzag number, so it reads as -(49 + 1) / 2 = -25. The trade's
    // price uses the same coding.
    EXPECT_EQ(t.scaled_fill_price, -25);
    ASSERT_EQ(t.trades.size(), 1U);
    EXPECT_EQ(t.trades[0].trade_id, "T1");
    EXPECT_EQ(t.trades[0].contract_id, 7U);
    EXPECT_EQ(t.trades[0].scaled_price, -25);
    // The trade's time arrives as 62 00, an empty body. It has to equal a default Timestamp, since
    // the field is a plain member with no absent state.
    EXPECT_EQ(t.trades[0].trade_utc_timestamp, Timestamp{});
    EXPECT_EQ(t.correct_fill_price, 2.5);
    ASSERT_TRUE(t.fill_qty);
    // The quantity is optional, so its presence is asserted before it is read. Its significand is
    // zigzag 1, which gives -1 and shows that a negative quantity is passed on as it came.
    EXPECT_EQ(t.fill_qty->significand, -1);
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
