// Fills and position packets: frames to the published events, refusals, and publication in
// arrival order with a failed publication logged and dropped.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adapters/vkm/api/trades/trade_fill.hpp"
#include "adapters/vkm/api/trades/trader_position.hpp"
#include "vkm_orders_support.hpp"

namespace {

namespace fills = tessaro::adapters::vkm::api::trades::trade_fill;
namespace positions = tessaro::adapters::vkm::api::trades::trader_position;
namespace payload = ozmira_shared::nats::nats_payload;
namespace codec = ozmira_shared::codec;
using vkm_orders_test::parsed_frame;
using vkm_orders_test::sample_mappings;

// The empty texts at the end cover both rules: broker_fill_id is published as empty, while
// user_id, order_reference and original_user_id are left out. The price comes as text and is
// published as a number.
constexpr const char* kFillFrame =
    R"({"type":"pbFillInfo","response_code":0,"result":{"api_id":"A","exchange_name":"SHFE",)"
    R"("product_name":"ag","contract_date":"202501","trader_account":"T1","fill_id":"F1",)"
    R"("order_id":"O1","client_order_id":"C1","side":1,"lots":2,"price":"6.5",)"
    R"("filled_time":"09:00:00","open_close":0,"hedge_flag":2,"commission":0.5,)"
    R"("broker_fill_id":"","user_id":"","order_reference":"","original_user_id":""}})";

// A single row, not a whole frame; position_frame() puts it inside a packet. Each buy figure
// differs from its sell figure, so swapped members would show in the comparison.
constexpr const char* kPositionRow =
    R"({"exchange_name":"SHFE","contract_name":"ag","contract_date":"202501","buys":3,)"
    R"("sells":1,"buy_avg_price":6.5,"sell_avg_price":6.75,"last_price":"6.6","un_pl":1.5,)"
    R"("closed_pl":-2,"commission":0.25,"used_margin":100,"trader_account":"T1",)"
    R"("hedge_flag":2,"trade_day":"20250102","total_closed_pl":3,"settle_used_margin":4,)"
    R"("buy_avg_price_settle":5,"sell_avg_price_settle":6,"position_profit":7,)"
    R"("settle_unpl":8,"defer_fee":9,"buy_unpl_ratio":0.1,"sell_unpl_ratio":0.2})";

// Stands in for the message connection: it records each text it is given and can be told to report
// failure.
struct Published {
    std::vector<std::string> texts;
    bool fail = false;
    // The callback keeps a pointer to this object, so the Published must stay in place for as long
    // as the callback may be called.
    fills::PublishEvent publisher() {
        return [this](std::string text) -> tessaro::Result<void, std::string> {
            // The text is recorded before the failure check, so texts counts attempts, including
            // those that fail.
            texts.push_back(std::move(text));
            if (fail) return tessaro::Err(std::string("connection closed"));
            return {};
        };
    }
};

TEST(VkmFillUpdate, PublishedAsTheCanonicalFill) {
    Published out;
    ASSERT_TRUE(
        fills::handle_vkm_trade_fill(parsed_frame(kFillFrame), sample_mappings(), out.publisher()));
    ASSERT_EQ(out.texts.size(), 1u);
    // The published text is read back into the event type, so the comparison covers the encoding
    // as well as the mapping.
    auto event = codec::read_text<payload::TradeFillEvent>(out.texts[0]);
    ASSERT_TRUE(event) << out.texts[0];
    payload::TradeFill fill = event->payload;
    // The two times depend on when the test runs. They are checked for presence and then cleared,
    // so that the rest can be compared exactly.
    ASSERT_TRUE(fill.latency.vkm_received_ms && fill.latency.sent_to_nats_ms) << out.texts[0];
    fill.latency = {};

    payload::TradeFill expected;
    expected.contract_id = "SHFE\\ag\\202501";
    expected.api_id = "A";
    expected.trader_account = "T1";
    expected.exchange_name = "SHFE";
    expected.product_name = "ag";
    expected.contract_date = "202501";
    expected.fill_id = "F1";
    expected.client_order_id = "C1";
    expected.side = payload::CanonicalOrderSide::buy;
    expected.qty = 2;
    expected.price = 6.5;
    expected.order_id = "O1";
    expected.open_close = payload::CanonicalOpenClose::open;
    expected.hedge_flag = payload::CanonicalHedgeFlag::hedge;
    // Present although empty. The other empty texts of the frame are not set here, so they must be
    // absent from the published fill.
    expected.broker_fill_id = "";
    expected.commission = 0.5;
    expected.timestamp = "09:00:00";
    EXPECT_EQ(fill, expected);

    // Before the tables: published all the same, without the canonical codes.
    Published untabled;
    // Missing tables are no reason to refuse a fill: it goes out with its quantity, and only the
    // three coded members are absent.
    ASSERT_TRUE(
        fills::handle_vkm_trade_fill(parsed_frame(kFillFrame), std::nullopt, untabled.publisher()));
    ASSERT_EQ(untabled.texts.size(), 1u);
    auto bare = codec::read_text<payload::TradeFillEvent>(untabled.texts[0]);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->payload.side || bare->payload.open_close || bare->payload.hedge_flag);
    EXPECT_EQ(bare->payload.qty, 2u);
}

// Two kinds of refusal come before the publisher is called: a non-zero response code, and a result
// that can't be decoded. Both carry VKM1002, so the error key is what marks the decoding failure.
TEST(VkmFillUpdate, RefusedFillsPublishNothingAndFailedPublicationsAreDropped) {
    Published out;
    auto rejected = fills::handle_vkm_trade_fill(
        parsed_frame(R"({"type":"pbFillInfo","response_code":3,"result":{}})"), sample_mappings(),
        out.publisher());
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().error_code, "VKM1002");
    // The response code is 0 here, so the refusal comes from the result itself, which holds a
    // fill_id and nothing else.
    auto undecodable = fills::handle_vkm_trade_fill(
        parsed_frame(R"({"type":"pbFillInfo","response_code":0,"result":{"fill_id":"F"}})"),
        sample_mappings(), out.publisher());
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().error_code, "VKM1002");
    EXPECT_EQ(undecodable.error().error_key.value_or(""), "VKM.decodePayloadFailed");
    EXPECT_TRUE(out.texts.empty());

    // A failed publication is the publisher's loss, not the back end's message's fault.
    out.fail = true;
    EXPECT_TRUE(
        fills::handle_vkm_trade_fill(parsed_frame(kFillFrame), sample_mappings(), out.publisher()));
    // Exactly one attempt: after the publisher's error the handler neither tries again nor returns
    // the error to its caller.
    EXPECT_EQ(out.texts.size(), 1u);
}

// Builds a packet for account T1 around the given rows, in their order. With no rows it is still a
// valid packet with an empty list.
codec::Value position_frame(const std::vector<codec::Value>& rows) {
    auto message = parsed_frame(
        R"({"type":"pbTraderAccountPositionPacket","response_code":0,"result":{"TraderAccount":"T1","TraderAccountPositions":[]}})");
    // This refers to the array inside message, so appending to it changes the frame that is
    // returned. Both lookups rely on the literal above having these keys.
    auto& list = message.find("result")->find("TraderAccountPositions")->as_array();
    for (const auto& row : rows) list.push_back(row);
    return message;
}

TEST(VkmPositionUpdate, PacketsConvertedRowByRowAndPublishedInOrder) {
    const auto row = parsed_frame(kPositionRow);
    // The variants are copies of the complete row, so each differs from it only in the members
    // changed here.
    auto empty_price = row;
    empty_price.set("last_price", "");
    // Code 99 gives no hedge flag. The row must still be published, with that member absent.
    empty_price.set("hedge_flag", 99);
    empty_price.set("contract_name", "au");
    auto no_price = row;
    // Removes the member altogether, so that a missing last_price is covered separately from an
    // empty one. Both must end as nullopt.
    std::erase_if(no_price.as_object(), [](const auto& m) { return m.first == "last_price"; });
    // Makes sure the removal worked; otherwise the third row would merely repeat the first.
    ASSERT_EQ(no_price.find("last_price"), nullptr);

    Published out;
    ASSERT_TRUE(positions::handle_vkm_trader_positions(position_frame({row, empty_price, no_price}),
                                                       sample_mappings(), out.publisher()));
    // An empty list is published as a packet of its own, not skipped, so a reader can learn that
    // the account holds no positions.
    ASSERT_TRUE(positions::handle_vkm_trader_positions(position_frame({}), sample_mappings(),
                                                       out.publisher()));
    // One message for each packet, not for each row: three rows and then none make two texts.
    ASSERT_EQ(out.texts.size(), 2u);

    auto packet = codec::read_text<payload::TraderAccountPositionsPacket>(out.texts[0]);
    ASSERT_TRUE(packet) << out.texts[0];
    // The raw text is searched because these keys must not be written at all, not even with a null
    // value.
    EXPECT_EQ(out.texts[0].find("\"target\""), std::string::npos);
    EXPECT_EQ(out.texts[0].find("\"latency\""), std::string::npos);
    EXPECT_EQ(out.texts[0].find("\"connection_id\""), std::string::npos);
    EXPECT_EQ(packet->trader_account, "T1");
    ASSERT_EQ(packet->trader_account_positions.size(), 3u);

    payload::TraderAccountPosition first;
    first.exchange_name = "SHFE";
    first.contract_name = "ag";
    first.contract_date = "202501";
    first.buys = 3;
    first.sells = 1;
    first.buy_avg_price = 6.5;
    first.sell_avg_price = 6.75;
    // A position keeps its last price as text, unlike a fill, whose price becomes a number.
    first.last_price = "6.6";
    first.un_pl = 1.5;
    first.closed_pl = -2;
    first.commission = 0.25;
    first.used_margin = 100;
    first.trader_account = "T1";
    first.hedge_flag = payload::CanonicalHedgeFlag::hedge;
    first.trade_day = "20250102";
    first.total_closed_pl = 3;
    first.settle_used_margin = 4;
    first.buy_avg_price_settle = 5;
    first.sell_avg_price_settle = 6;
    first.position_profit = 7;
    first.settle_unpl = 8;
    first.defer_fee = 9;
    first.buy_unpl_ratio = 0.1;
    first.sell_unpl_ratio = 0.2;
    EXPECT_TRUE(packet->trader_account_positions[0] == first);

    // An empty price and an unmapped hedge code cost the row only those two members. It keeps its
    // place, second as in the frame.
    const auto& second = packet->trader_account_positions[1];
    EXPECT_EQ(second.contract_name, "au");
    EXPECT_EQ(second.last_price, std::nullopt);
    EXPECT_EQ(second.hedge_flag, std::nullopt);
    EXPECT_EQ(packet->trader_account_positions[2].last_price, std::nullopt);

    auto empty = codec::read_text<payload::TraderAccountPositionsPacket>(out.texts[1]);
    ASSERT_TRUE(empty);
    // The account comes from the packet's own TraderAccount member, so it is known even without
    // rows.
    EXPECT_EQ(empty->trader_account, "T1");
    EXPECT_TRUE(empty->trader_account_positions.empty());

    // This frame has no type and no TraderAccountPositions, and it is refused with VKM1202. A
    // missing list is thus not read as the empty list accepted above.
    auto refused = positions::handle_vkm_trader_positions(
        parsed_frame(R"({"response_code":0,"result":{"TraderAccount":"T1"}})"), sample_mappings(),
        out.publisher());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "VKM1202");
    EXPECT_EQ(out.texts.size(), 2u);
}

}  // namespace
