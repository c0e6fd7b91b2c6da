// Order updates: back-end frames to the canonical order events the desktop program receives, the
// refusals that publish nothing, and the queue's order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/vkm/api/orders/trade_order.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "services/orders/operation_registry.hpp"
#include "vkm_orders_support.hpp"

namespace {

namespace update = tessaro::adapters::vkm::api::orders::trade_order;
namespace payload = ozmira_shared::nats::nats_payload;
namespace codec = ozmira_shared::codec;
using vkm_orders_test::parsed_frame;
using vkm_orders_test::sample_mappings;

constexpr const char* kOutrightResult =
    R"({"api_id":"API","user_id":"U1","trader_account":"T1","exchange_name":"SHFE",)"
    R"("contract_name":"ag","contract_date":"202501","order_id":"EX|123","order_status":1,)"
    R"("order_type":13,"order_side":2,"lots":10,"amount_filled":4,"price_1":"6.93",)"
    R"("price_2":"7.1","average_price":"6.95","non_exec_reason":"","process_status":2,)"
    R"("process_status_child_client_order_ids":["k1"],"process_status_reason":"why",)"
    R"("process_status_updated_time":"","last_updated_time":"","submit_time":"09:00:01",)"
    R"("client_order_id":"C1","original_order_id":"","good_till_date":"","open_close":3,)"
    R"("hedge_flag":2,"idb":"I","c_book":"","c_strategy":"cs","fok_fak":"x","min_volume":1,)"
    R"("trade_date":"20250102","is_fixed_price":true,"remarks":"r","order_reference":"ref",)"
    R"("broker_contract_symbol":"","exchange_update_time":"  10:00 ","insert_time":"09:00",)"
    R"("related_order":"","related_order_id":" 456 ","auto_close_price":"","auto_cancel_time":"",)"
    R"("upstream_open_close":0,"original_user_id":"","prev_client_order_id":"P0",)"
    R"("twap_start_time_utc":"2025-01-02T01:00:00Z"})";

constexpr const char* kStrategyResult =
    R"({"st_group":"G1","user_id":"U1","trader_account":"T1","exchange_name":"VKM",)"
    R"("contract_name":"SPR","contract_date":"202503","order_id":"S-9","order_status":4,)"
    R"("order_type":5,"order_side":1,"lots":0,"amount_filled":0,"price_1":"",)"
    R"("average_price":"","non_exec_reason":"  ","pause_reason":"paused by risk",)"
    R"("client_order_id":"C2","idb":"","min_vol":3,"is_fixed_price":false,)"
    R"("open_close":[1,99],"hedge_flag":[],"related_order":"","related_order_id":""})";

codec::Value frame(std::string_view type, std::string_view result) {
    std::string text = R"({"type":")";
    text.append(type).append(R"(","response_code":0,"result":)").append(result).append("}");
    return parsed_frame(text);
}

// What the handler queued, read back as the desktop program reads it.
struct Queued {
    std::vector<std::string> texts;
    std::vector<std::string> client_order_ids;  // handed on beside each text
    update::EnqueueOrderEvent sender() {
        return [this](std::string text,
                      std::string client_order_id) -> tessaro::Result<void, std::string> {
            texts.push_back(std::move(text));
            client_order_ids.push_back(std::move(client_order_id));
            return {};
        };
    }
    payload::Order order(std::size_t i) const {
        auto event = codec::read_text<payload::OrderEvent>(texts.at(i));
        EXPECT_TRUE(event) << texts.at(i);
        return event ? event->payload : payload::Order{};
    }
};

// The order as published, its two stamps checked and cleared.
payload::Order published(const codec::Value& message,
                         const std::optional<payload::EnumMappings>& mappings) {
    Queued queued;
    auto handled = update::handle_vkm_trade_order_update(message, mappings, queued.sender());
    EXPECT_TRUE(handled) << handled.error().error_msg;
    if (queued.texts.size() != 1) {
        ADD_FAILURE() << "queued " << queued.texts.size();
        return {};
    }
    auto order = queued.order(0);
    EXPECT_TRUE(order.latency.vkm_received_ms.has_value());
    EXPECT_TRUE(order.latency.sent_to_nats_ms.has_value());
    EXPECT_LE(order.latency.vkm_received_ms, order.latency.sent_to_nats_ms);
    order.latency = {};
    return order;
}

TEST(VkmOrderUpdate, OutrightMemberByMember) {
    payload::Order o;
    o.contract_id = "SHFE\\ag\\202501";
    o.api_id = "API";
    o.user_id = "U1";
    o.trader_account = "T1";
    o.exchange_name = "SHFE";
    o.contract_name = "ag";
    o.contract_date = "202501";
    o.order_id = "EX|123";
    o.side = payload::CanonicalOrderSide::sell;
    o.qty = 10;
    o.price = 6.93;
    o.price1 = "6.93";
    o.price2 = "7.1";
    o.order_type = payload::OrderType::stop_limit;
    o.time_in_force = payload::TimeInForce::gtc;
    o.canonical_open_close = payload::CanonicalOpenClose::close_today;
    o.canonical_hedge_flag = payload::CanonicalHedgeFlag::hedge;
    o.status = payload::CanonicalOrderStatus::part_filled;
    o.status_code = 1;
    o.order_side = 2;
    o.lots = 10;
    o.amount_filled = 4;
    o.remaining_qty = 6;
    o.average_price = 6.95;
    o.process_status = 2;
    o.process_status_child_client_order_ids = std::vector<std::string>{"k1"};
    o.process_status_reason = "why";
    o.client_order_id = "C1";
    o.good_till_date = "";
    o.open_close = 3;
    o.hedge_flag = 2;
    o.upstream_open_close = 0;
    o.c_strategy = "cs";
    o.is_fixed_price = true;
    o.remarks = "r";
    o.idb = "I";
    o.min_volume = 1;
    o.order_reference = "ref";
    o.related_order_id = "EX|456";
    o.broker_contract_symbol = "";
    o.trade_date = "20250102";
    o.prev_client_order_id = "P0";
    o.timestamp = "09:00:01";
    o.submit_time = "09:00:01";
    o.scheduled_time_utc = "2025-01-02T01:00:00Z";
    o.exchange_update_time = "10:00";
    o.insert_time = "09:00";
    EXPECT_EQ(published(frame("pbOrderInfo", kOutrightResult), sample_mappings()), o);

    // Before the tables are fetched: the same event without the canonical codes.
    o.side.reset();
    o.order_type.reset();
    o.time_in_force.reset();
    o.canonical_open_close.reset();
    o.canonical_hedge_flag.reset();
    o.status.reset();
    EXPECT_EQ(published(frame("pbOrderInfo", kOutrightResult), std::nullopt), o);
}

TEST(VkmOrderUpdate, StrategyMemberByMember) {
    payload::Order o;
    o.contract_id = "VKM\\SPR\\202503";
    o.user_id = "U1";
    o.trader_account = "T1";
    o.exchange_name = "VKM";
    o.contract_name = "SPR";
    o.contract_date = "202503";
    o.order_id = "S-9";
    o.side = payload::CanonicalOrderSide::buy;
    o.price1 = "";
    o.order_type = payload::OrderType::limit;
    o.time_in_force = payload::TimeInForce::gtc;
    o.canonical_open_close = payload::CanonicalOpenClose::close;
    o.leg_open_close = std::vector<std::optional<payload::CanonicalOpenClose>>{
        payload::CanonicalOpenClose::close, std::nullopt};
    o.leg_hedge_flags = std::vector<std::optional<payload::CanonicalHedgeFlag>>{};
    o.status = payload::CanonicalOrderStatus::paused;
    o.status_code = 4;
    o.order_side = 1;
    o.lots = 0;
    o.amount_filled = 0;
    o.remaining_qty = 0;
    o.non_exec_reason = "paused by risk";
    o.client_order_id = "C2";
    o.good_till_date = "";
    o.open_close = 1;
    o.upstream_open_close = 1;
    o.is_fixed_price = false;
    o.min_volume = 3;
    o.order_reference = "G1";
    o.related_order_id = "S-9";  // no related order: the order's own id
    EXPECT_EQ(published(frame("pbStrategyOrderInfo", kStrategyResult), sample_mappings()), o);
}

TEST(VkmOrderUpdate, EdgeCasesOfTheMapping) {
    const auto tables = sample_mappings();
    const auto set = [](std::string member, codec::Value value) {
        return [member, value](codec::Value& result) { result.set(member, value); };
    };
    const struct {
        std::string name;
        std::string type;
        std::function<void(codec::Value&)> change;
        std::function<void(const payload::Order&)> check;
    } cases[] = {
        {"lots 0, nothing filled", "pbOrderInfo",
         [&](codec::Value& r) {
             set("lots", 0)(r);
             set("amount_filled", 0)(r);
         },
         [](const payload::Order& o) {
             EXPECT_EQ(o.qty, std::nullopt);
             EXPECT_EQ(o.remaining_qty, 0);
         }},
        {"more filled than ordered", "pbOrderInfo", set("amount_filled", 12),
         [](const payload::Order& o) { EXPECT_EQ(o.remaining_qty, 0); }},
        // An ended order keeps the lots it was placed with; none of them works any more.
        {"cancelled after 4 of 10", "pbOrderInfo", set("order_status", 3),
         [](const payload::Order& o) {
             EXPECT_EQ(o.status, payload::CanonicalOrderStatus::cancelled);
             EXPECT_EQ(o.qty, 10.0);
             EXPECT_EQ(o.lots, 10);
             EXPECT_EQ(o.amount_filled, 4);
             EXPECT_EQ(o.remaining_qty, 0);
         }},
        {"rejected with nothing filled", "pbOrderInfo",
         [&](codec::Value& r) {
             set("order_status", -1)(r);
             set("amount_filled", 0)(r);
         },
         [](const payload::Order& o) {
             EXPECT_EQ(o.status, payload::CanonicalOrderStatus::rejected);
             EXPECT_EQ(o.remaining_qty, 0);
         }},
        {"a cancelled strategy order of 3 lots", "pbStrategyOrderInfo",
         [&](codec::Value& r) {
             set("order_status", 3)(r);
             set("lots", 3)(r);
         },
         [](const payload::Order& o) {
             EXPECT_EQ(o.qty, 3.0);
             EXPECT_EQ(o.remaining_qty, 0);
         }},
        {"a working strategy order of 3 lots", "pbStrategyOrderInfo",
         [&](codec::Value& r) {
             set("order_status", 0)(r);
             set("lots", 3)(r);
         },
         [](const payload::Order& o) { EXPECT_EQ(o.remaining_qty, 3); }},
        {"the difference leaves 32 bits", "pbOrderInfo",
         [&](codec::Value& r) {
             set("lots", 2147483647)(r);
             set("amount_filled", -5)(r);
         },
         [](const payload::Order& o) {
             EXPECT_EQ(o.remaining_qty, std::nullopt);
             EXPECT_EQ(o.qty, 2147483647.0);
         }},
        {"empty price", "pbOrderInfo", set("price_1", ""),
         [](const payload::Order& o) {
             EXPECT_EQ(o.price, std::nullopt);
             EXPECT_EQ(o.price1, "");
         }},
        {"price that is no number", "pbOrderInfo", set("price_1", "6.93x"),
         [](const payload::Order& o) {
             EXPECT_EQ(o.price, std::nullopt);
             EXPECT_EQ(o.price1, "6.93x");
         }},
        {"parked stop good till cancelled", "pbOrderInfo", set("order_type", 7),
         [](const payload::Order& o) {
             EXPECT_EQ(o.order_type, payload::OrderType::parked_stop);
             EXPECT_EQ(o.time_in_force, payload::TimeInForce::gtc);
         }},
        {"an order type without a label", "pbOrderInfo", set("order_type", 999),
         [](const payload::Order& o) {
             EXPECT_EQ(o.order_type, std::nullopt);
             EXPECT_EQ(o.time_in_force, std::nullopt);
         }},
        {"related order preferred to the related id", "pbOrderInfo", set("related_order", "B|9"),
         [](const payload::Order& o) { EXPECT_EQ(o.related_order_id, "B|9"); }},
        {"no related order at all (outright)", "pbOrderInfo", set("related_order_id", ""),
         [](const payload::Order& o) { EXPECT_EQ(o.related_order_id, std::nullopt); }},
        {"exchange update time absent", "pbOrderInfo",
         [](codec::Value& r) {
             auto& members = r.as_object();
             std::erase_if(members,
                           [](const auto& m) { return m.first == "exchange_update_time"; });
         },
         [](const payload::Order& o) { EXPECT_EQ(o.exchange_update_time, ""); }},
        {"timestamp from the last update", "pbOrderInfo", set("last_updated_time", "09:30"),
         [](const payload::Order& o) {
             EXPECT_EQ(o.timestamp, "09:30");
             EXPECT_EQ(o.last_updated_time, "09:30");
             EXPECT_EQ(o.submit_time, "09:00:01");
         }},
        {"a strategy's own non-execution reason", "pbStrategyOrderInfo",
         set("non_exec_reason", " risk "),
         [](const payload::Order& o) { EXPECT_EQ(o.non_exec_reason, " risk "); }},
        {"a strategy with neither reason", "pbStrategyOrderInfo", set("pause_reason", " "),
         [](const payload::Order& o) { EXPECT_EQ(o.non_exec_reason, std::nullopt); }},
        {"a strategy without legs", "pbStrategyOrderInfo",
         [](codec::Value& r) { r.set("open_close", codec::Value::array()); },
         [](const payload::Order& o) {
             EXPECT_EQ(o.canonical_open_close, std::nullopt);
             EXPECT_EQ(o.open_close, std::nullopt);
             EXPECT_EQ(o.upstream_open_close, std::nullopt);
             EXPECT_EQ(o.leg_open_close, std::vector<std::optional<payload::CanonicalOpenClose>>{});
         }},
        {"a strategy with hedge flags", "pbStrategyOrderInfo",
         [](codec::Value& r) {
             auto flags = codec::Value::array();
             flags.push_back(2);
             flags.push_back(1);
             r.set("hedge_flag", std::move(flags));
         },
         [](const payload::Order& o) {
             EXPECT_EQ(o.canonical_hedge_flag, payload::CanonicalHedgeFlag::hedge);
             EXPECT_EQ(o.hedge_flag, 2);
             EXPECT_EQ(o.leg_hedge_flags, (std::vector<std::optional<payload::CanonicalHedgeFlag>>{
                                              payload::CanonicalHedgeFlag::hedge,
                                              payload::CanonicalHedgeFlag::speculate}));
         }},
        {"a strategy's related id with the order's prefix", "pbStrategyOrderInfo",
         [](codec::Value& r) {
             r.set("order_id", "EX|5");
             r.set("related_order_id", "6");
         },
         [](const payload::Order& o) { EXPECT_EQ(o.related_order_id, "EX|6"); }},
        {"a strategy's idb", "pbStrategyOrderInfo", set("idb", "D"),
         [](const payload::Order& o) { EXPECT_EQ(o.idb, "D"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = frame(c.type, c.type == "pbOrderInfo" ? kOutrightResult : kStrategyResult);
        c.change(*message.find("result"));
        c.check(published(message, tables));
    }
}

TEST(VkmOrderUpdate, RefusedUpdatesPublishNothing) {
    const auto tables = sample_mappings();
    const struct {
        std::string name;
        std::string text;
        std::string code;
        std::string key;
    } cases[] = {
        {"client order id of two blanks",
         R"({"type":"pbOrderInfo","response_code":0,"result":{"client_order_id":"  ","trader_account":"T1"}})",
         "OR0001", "OR0001.identityIncomplete"},
        {"client order id a number",
         R"({"type":"pbOrderInfo","response_code":0,"result":{"client_order_id":42,"trader_account":"T1"}})",
         "OR0001", "OR0001.identityIncomplete"},
        {"no trader account",
         R"({"type":"pbStrategyOrderInfo","response_code":0,"result":{"client_order_id":"C"}})",
         "OR0001", "OR0001.identityIncomplete"},
        {"no result", R"({"type":"pbOrderInfo","response_code":0})", "OR0001",
         "OR0001.identityIncomplete"},
        {"a rejection is the decoder's, not the identity check's",
         R"({"type":"pbOrderInfo","response_code":5,"error_code":"E1","error_message":"bad",)"
         R"("result":{"client_order_id":"  "}})",
         "VKM1102", ""},
        {"a complete identity but a record that does not decode",
         R"({"type":"pbOrderInfo","response_code":0,"result":{"client_order_id":"C","trader_account":"T1"}})",
         "VKM1102", "VKM.decodePayloadFailed"},
        {"response code 0.0 is not 0",
         R"({"type":"pbOrderInfo","response_code":0.0,"result":{"client_order_id":" "}})",
         "VKM1102", ""},
    };
    for (const auto& c : cases) {
        Queued queued;
        auto handled =
            update::handle_vkm_trade_order_update(parsed_frame(c.text), tables, queued.sender());
        ASSERT_FALSE(handled) << c.name;
        EXPECT_EQ(handled.error().error_code, c.code)
            << c.name << ": " << handled.error().error_msg;
        if (!c.key.empty()) {
            EXPECT_EQ(handled.error().error_key.value_or(""), c.key) << c.name;
        }
        EXPECT_TRUE(queued.texts.empty()) << c.name;
    }
}

TEST(VkmOrderUpdate, ClosedQueueAndArrivalOrder) {
    const auto tables = sample_mappings();
    auto handled = update::handle_vkm_trade_order_update(
        frame("pbOrderInfo", kOutrightResult), tables,
        [](std::string, std::string) -> tessaro::Result<void, std::string> {
            return tessaro::Err(std::string("channel closed"));
        });
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().error_code, "VKM1103");
    EXPECT_EQ(handled.error().error_msg,
              "failed to enqueue VKM trade order publish: channel closed");
    EXPECT_FALSE(handled.error().error_key.has_value());

    Queued queued;
    for (const int filled : {1, 2, 3}) {
        auto message = frame("pbOrderInfo", kOutrightResult);
        message.find("result")->set("amount_filled", filled);
        ASSERT_TRUE(update::handle_vkm_trade_order_update(message, tables, queued.sender()));
    }
    ASSERT_EQ(queued.texts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queued.order(i).amount_filled, static_cast<std::int32_t>(i + 1));
        // The key the publisher holds the event by until its operation's receipt is out.
        EXPECT_EQ(queued.client_order_ids.at(i), queued.order(i).client_order_id.value_or("?"));
    }
}

// The route leads the event once the worker has one; the latency carries exactly two stamps.
TEST(VkmOrderUpdate, EventBeginsWithTheWorkersRoute) {
    ozmira_shared::testing::in_fresh_process([] {
        ASSERT_TRUE(tessaro::services::orders::operation_registry::new_operation_registry(
            {"vkm", "v-1", 3}));
        Queued queued;
        ASSERT_TRUE(update::handle_vkm_trade_order_update(frame("pbOrderInfo", kOutrightResult),
                                                          sample_mappings(), queued.sender()));
        ASSERT_EQ(queued.texts.size(), 1u);
        const std::string& text = queued.texts[0];
        EXPECT_EQ(
            text.rfind(
                R"({"target":{"adapter_type":"vkm","connection_id":"v-1","worker_generation":3},"contract_id":)",
                0),
            0u)
            << text;
        auto tree = codec::parse_value(text);
        ASSERT_TRUE(tree);
        const codec::Value* latency = tree->find("latency");
        ASSERT_NE(latency, nullptr);
        ASSERT_TRUE(latency->is_object());
        EXPECT_EQ(latency->as_object().size(), 2u);
        EXPECT_NE(latency->find("vkm_received_ms"), nullptr);
        EXPECT_NE(latency->find("sent_to_nats_ms"), nullptr);
    });
}

}  // namespace
