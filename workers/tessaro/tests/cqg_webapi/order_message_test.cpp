// The CQG WebAPI order message read from the server's bytes (presence, merging, both forms of the
// execution instructions, exact failure paths) and written by the worker, and the worker's order
// requests written to exactly the bytes the server must receive, then read back equal.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/messages/envelopes_testing.hpp"
#include "adapters/cqg/webapi/messages/order_request_testing.hpp"
#include "adapters/cqg/webapi/messages/order_testing.hpp"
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

// Works as a value-returning helper, so a failed decode is recorded with EXPECT and not ASSERT,
// which needs a void function. The bytes and the error text are streamed only when the check
// fails, so error() is not asked of a good result. After a failure the caller gets an empty Order,
// and its own comparisons then report as well.
webapi::Order decoded_order(const Bytes& bytes) {
    auto decoded = wire::decode_frame<webapi::Order>(bytes);
    EXPECT_TRUE(decoded) << hex(bytes) << ": " << decoded.error().render();
    return decoded ? std::move(*decoded) : webapi::Order{};
}

// The message is encoded into a fresh buffer and returned as spaced hex, so a mismatch shows as
// readable text. A refused encode is recorded as a failure, but the hex of whatever reached the
// buffer is still returned and compared.
template <class M>
std::string written_hex(const M& message) {
    Bytes out;
    EXPECT_TRUE(wire::encode_frame(message, out));
    return hex(out);
}

TEST(CqgWebapiOrderMessage, DecodesPresenceMergesAndBothListForms) {
    EXPECT_EQ(decoded_order(Bytes{}), webapi::Order{}) << "missing required fields stay zero";

    // The key bytes 88 02 are 8 + 2 * 128 = 264, which is 33 << 3 with wire type 0. Its value 5
    // has to be consumed with it; otherwise 05 would be taken for a key and the account id after
    // it lost. Account ids are zigzag coded, so 1 reads as -1.
    EXPECT_EQ(decoded_order(frame({0x88, 0x02, 0x05, 0x08, 0x01})).account_id, -1)
        << "number 33 skipped, the next field read";
    // The largest zigzag value: the five bytes hold 0xFFFFFFFE, an even number, so it is halved to
    // 0x7FFFFFFF. A shift done in a signed type would get this end of the range wrong.
    EXPECT_EQ(decoded_order(frame({0x08, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F})).account_id, 2147483647);
    // Scalars and strings that arrive twice are replaced, not joined: contract id 1 then 2 leaves
    // 2, and "a" then "b" leaves "b".
    const webapi::Order twice = decoded_order(
        frame({0x18, 0x01, 0x18, 0x02, 0x22, 0x01, "a", 0x22, 0x01, "b", 0x78, 0x02}));
    EXPECT_EQ(twice.contract_id, 2U);
    EXPECT_EQ(twice.cl_order_id, "b");
    EXPECT_EQ(twice.is_manual, true) << "any non-zero varint is true";
    // The varint is 5 + (0x10 << 28), that is 2^32 + 5. A 32-bit field cuts it down to 5 and does
    // not report an overflow.
    EXPECT_EQ(decoded_order(frame({0x28, 0x85, 0x80, 0x80, 0x80, 0x10})).order_type, 5U)
        << "low 32 bits kept";

    // Field 6 comes twice as a single varint (key 30) and once as a packed run of three (key 32).
    // Both forms append to the same list, so the result follows arrival order across the change of
    // form.
    const webapi::Order lists =
        decoded_order(frame({0x30, 0x01, 0x30, 0x02, 0x32, 0x03, 0x03, 0x04, 0x05}));
    EXPECT_EQ(lists.exec_instructions, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));

    // Each field here arrives as two pieces. For a singular message the pieces merge into one
    // value: qty takes significand 4, zigzag for 2, from the first and exponent 3, zigzag for -2,
    // from the second. A reader that started afresh on the second piece would lose the first half.
    const webapi::Order merged = decoded_order(frame({
        0x92, 0x02, 0x02, 0x08, 0x04, 0x92, 0x02, 0x02, 0x10, 0x03,       // qty
        0xDA, 0x01, 0x02, 0x08, 0x05, 0xDA, 0x01, 0x02, 0x10, 0x07,       // when
        0xD2, 0x02, 0x02, 0x0A, 0x00, 0xD2, 0x02, 0x03, 0x1A, 0x01, "t",  // cross
        0xD2, 0x01, 0x02, 0x0A, 0x00, 0xD2, 0x01, 0x02, 0x0A, 0x00,       // strategy
    }));
    ASSERT_TRUE(merged.qty);
    EXPECT_EQ(merged.qty->significand, 2);
    EXPECT_EQ(merged.qty->exponent, -2);
    ASSERT_TRUE(merged.when_utc_timestamp);
    EXPECT_EQ(merged.when_utc_timestamp->seconds, 5);
    EXPECT_EQ(merged.when_utc_timestamp->nanos, 7);
    ASSERT_TRUE(merged.cross_order_parameters);
    // Merging goes down into lists: the side allocation came with the first piece and must survive
    // the second, which carries only the transaction id. The strategy pieces each hold one empty
    // list entry, and two entries remain after the merge.
    EXPECT_EQ(merged.cross_order_parameters->side_allocations.size(), 1U);
    EXPECT_EQ(merged.cross_order_parameters->transaction_id, "t");
    ASSERT_TRUE(merged.strategy_trading_parameters);
    EXPECT_EQ(merged.strategy_trading_parameters->market_order_parameters.size(), 2U);
    EXPECT_FALSE(merged.uint32_qty) << "neither form of a pair is filled from the other";
    EXPECT_FALSE(merged.when_utc_time);

    // Each row pairs broken bytes with the text after the common prefix. A path starts at the
    // innermost field and goes outwards, as in the last row, where a name claims two bytes but has
    // one. The rows cover a wrong wire type, a length beyond the data, a cut varint inside a
    // packed run and bad UTF-8.
    const std::vector<std::pair<Bytes, std::string>> failures = {
        {frame({0x09, repeat(0x00, 8)}),
         "Order.account_id: invalid wire type: SixtyFourBit (expected Varint)"},
        {frame({0x20, 0x00}),
         "Order.cl_order_id: invalid wire type: Varint (expected LengthDelimited)"},
        {frame({0x22, 0x02, "a"}), "Order.cl_order_id: buffer underflow"},
        {frame({0xBA, 0x02, 0x01, 0xFF}),
         "Order.algo_strategy: invalid string value: data is not UTF-8 encoded"},
        // Past and across the eight-byte steps of the ASCII scan.
        {frame({0xBA, 0x02, 0x11, repeat('a', 16), 0xFF}),
         "Order.algo_strategy: invalid string value: data is not UTF-8 encoded"},
        {frame({0xBA, 0x02, 0x0A, repeat('a', 7), 0xC3, 0xA9, 0x80}),
         "Order.algo_strategy: invalid string value: data is not UTF-8 encoded"},
        {frame({0xBA, 0x02, 0x09, repeat('a', 8), 0xC3}),
         "Order.algo_strategy: invalid string value: data is not UTF-8 encoded"},
        {frame({0x35, repeat(0x00, 4)}),
         "Order.exec_instructions: invalid wire type: ThirtyTwoBit (expected Varint)"},
        {frame({0x32, 0x02, 0x01, 0x80}), "Order.exec_instructions: invalid varint"},
        {frame({0x90, 0x02, 0x00}),
         "Order.qty: invalid wire type: Varint (expected LengthDelimited)"},
        {frame({0xBA, 0x01, 0x03, 0x0A, 0x02, "n"}),
         "UserAttribute.name: Order.user_attributes: buffer underflow"},
    };
    // The accepting counterpart of the UTF-8 rows: 17 plain letters run past two eight-byte steps,
    // and the two-byte character after them, 19 bytes in all, is kept unchanged. Without it, a
    // scan that refused anything above ASCII would still satisfy the failure rows.
    EXPECT_EQ(decoded_as<webapi::Order>(frame({0xBA, 0x02, 0x13, repeat('a', 17), 0xC3, 0xA9}))
                  .algo_strategy,
              std::string(17, 'a') + "\xC3\xA9");
    // The trace prints the bytes of the row at fault. A row that decodes after all ends the test
    // at the ASSERT, since there is no error to render; a row with the wrong text only records a
    // failure and the loop goes on.
    for (const auto& [bytes, error] : failures) {
        SCOPED_TRACE(hex(bytes));
        const auto decoded = wire::decode_frame<webapi::Order>(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
}

TEST(CqgWebapiOrderMessage, WritesRequiredAlwaysOptionalWhenPresent) {
    // Fields 1, 3, 4, 5 and 7 are required and are written even at zero, the empty string as key
    // 22 and length 0. Optional fields that were never set leave no bytes.
    EXPECT_EQ(written_hex(webapi::Order{}), "08 00 18 00 22 00 28 00 38 00");
    webapi::Order order;
    order.account_id = -1;
    order.is_manual = false;
    order.exec_instructions = {1, 2};
    EXPECT_EQ(written_hex(order), "08 01 18 00 22 00 28 00 30 01 30 02 38 00 78 00")
        << "exec instructions unpacked; a present false written";
    // Reading back compares presence too: is_manual must return as a present false, which is not
    // equal to an absent one.
    EXPECT_EQ(decoded_order(frame({0x08, 0x01, 0x18, 0x00, 0x22, 0x00, 0x28, 0x00, 0x30, 0x01, 0x30,
                                   0x02, 0x38, 0x00, 0x78, 0x00})),
              order);
}

TEST(CqgWebapiOrderRequests, WriteTheirExactBytes) {
    CancelOrder cancel;
    cancel.account_id = -1;
    EXPECT_EQ(written_hex(cancel), "0A 00 10 01 1A 00 22 00");
    // Setting the timestamp without giving it a value adds only 32 00, a key and a length of 0.
    // Presence of the message is what counts, and its own unset seconds and nanos are left out.
    cancel.when_utc_timestamp.emplace();
    EXPECT_EQ(written_hex(cancel), "0A 00 10 01 1A 00 22 00 32 00");

    ModifyOrder modify;
    modify.when_utc_timestamp.emplace();
    // Significand 1 is zigzag 2, so qty is the body 08 02. The exponent of 0 is not written,
    // unlike the required fields of ModifyOrder in front of it.
    modify.qty.emplace().significand = 1;
    EXPECT_EQ(written_hex(modify), "0A 00 10 00 1A 00 22 00 92 01 00 BA 01 02 08 02");

    EXPECT_EQ(written_hex(ScopedTimedRequest{}), "12 00") << "field 2 written though never set";
    EXPECT_EQ(written_hex(ContractTimedRequest{}), "12 00");
    ContractTimedRequest contracts;
    // The two lists are coded differently: field_1 is zigzag, so -1 and 1 become 01 and 02, while
    // field_5 is a plain varint and 7 stays 07. The required field 2 is written between them, in
    // number order.
    contracts.field_1 = {-1, 1};
    contracts.field_5 = {7};
    EXPECT_EQ(written_hex(contracts), "08 01 08 02 12 00 28 07") << "both lists unpacked";

    CompoundOrder compound;
    // The first entry holds a nested compound with type 3 and an empty required string, four bytes
    // inside a six-byte entry. The second holds an Order whose five zero required fields take ten
    // bytes, so its lengths are 0A and 0C.
    compound.compound_order_entries.emplace_back().compound_order.emplace().type = 3;
    compound.compound_order_entries.emplace_back().order.emplace();
    EXPECT_EQ(written_hex(compound),
              "08 00 12 00 1A 06 12 04 08 03 12 00 1A 0C 0A 0A 08 00 18 00 22 00 28 00 38 00");
}

TEST(CqgWebapiOrderRequests, AWholeNewOrderMessage) {
    ClientMsg message;
    OrderRequest& request = message.order_requests.emplace_back();
    request.request_id = 5;
    request.field_7 = "x";
    request.field_23 = true;
    NewOrder& placed = request.new_order.emplace();
    placed.field_2 = false;
    webapi::Order& order = placed.order;
    order.account_id = 1;
    order.contract_id = 2;
    order.cl_order_id = "c";
    order.order_type = 2;
    order.duration = 1;
    order.side = 1;
    order.scaled_limit_price = 100;
    order.uint32_qty = 3;
    // The third member of the attribute is absent and adds no bytes: the entry is just "k" and
    // "v", three bytes each with key and length, hence the length 06 in the expected order.
    order.extra_attributes.push_back({"k", "v", std::nullopt});

    const Bytes order_bytes =
        frame({0x08, 0x02, 0x18, 0x02, 0x22, 0x01, "c",  0x28, 0x02, 0x38, 0x01, 0x48, 0x01, 0x50,
               0xC8, 0x01, 0x60, 0x03, 0xB2, 0x02, 0x06, 0x0A, 0x01, "k",  0x12, 0x01, "v"});
    // Built from the inside out so that delimited() supplies the lengths: the order is field 1 of
    // the new order, followed by field_2 as a present false. The new order is field 2 of the
    // request, between request_id and the fields 7 and 23.
    const Bytes request_bytes =
        frame({0x08, 0x05, delimited({0x12}, frame({delimited({0x0A}, order_bytes), 0x10, 0x00})),
               0x3A, 0x01, "x", 0xB8, 0x01, 0x01});
    const Bytes expected = delimited({0x1A}, request_bytes);

    Bytes written;
    ASSERT_TRUE(encode_cqg_client_msg(message, written));
    EXPECT_EQ(hex(written), hex(expected));
    // The exact bytes are compared first, then decoded. Reading back alone would miss a mistake
    // that encoder and decoder share.
    const auto read_back = decode_cqg_client_msg(written);
    ASSERT_TRUE(read_back) << read_back.error().render();
    EXPECT_EQ(*read_back, message);
}

// Nested bodies whose length prefix takes one, two and three bytes: each body is written before
// its prefix is known and moved up, so the bytes after it must still land in place.
TEST(CqgWebapiOrderRequests, LongNestedBodiesKeepTheirLayout) {
    // A varint length takes one byte up to 127, two up to 16,383 and three above that. At 100 the
    // whole first request is 121 bytes, so the prefixes around the text also stay at one byte; at
    // 200 and 20,000 they grow along with it.
    for (const std::size_t length : {std::size_t{100}, std::size_t{200}, std::size_t{20'000}}) {
        SCOPED_TRACE(length);
        ClientMsg message;
        OrderRequest& request = message.order_requests.emplace_back();
        request.request_id = 1;
        request.field_23 = true;
        webapi::Order& order = request.new_order.emplace().order;
        order.cl_order_id = std::string(length, 'c');
        order.side = 2;
        // The second request gives bytes that follow the whole first body, as field_23 gives bytes
        // inside it. It has to be added last: growing the list can relocate its elements, which
        // would leave the references request and order dangling.
        message.order_requests.emplace_back().request_id = 2;

        const Bytes cl_order_id(length, static_cast<std::byte>('c'));
        const Bytes order_bytes = frame({0x08, 0x00, 0x18, 0x00, delimited({0x22}, cl_order_id),
                                         0x28, 0x00, 0x38, 0x00, 0x48, 0x02});
        const Bytes expected = frame(
            {delimited({0x1A}, frame({0x08, 0x01, delimited({0x12}, delimited({0x0A}, order_bytes)),
                                      0xB8, 0x01, 0x01})),
             0x1A, 0x02, 0x08, 0x02});
        Bytes written;
        ASSERT_TRUE(encode_cqg_client_msg(message, written));
        EXPECT_EQ(hex(written), hex(expected));
        // The buffer has exactly the final size, so the span form must place the nested bodies
        // without spare room at the end. It returns the count of bytes written, which has to equal
        // that size.
        std::vector<std::byte> room(expected.size());
        const auto fixed = encode_cqg_client_msg(message, std::span<std::byte>(room));
        ASSERT_TRUE(fixed);
        EXPECT_EQ(*fixed, expected.size());
        EXPECT_EQ(hex(room), hex(expected));
    }
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
