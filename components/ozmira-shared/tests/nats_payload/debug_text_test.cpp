/*
 * Checks the one-line text that codec::debug_text builds from payload records: the record's name,
 * then its members in braces, with optionals shown as Some(...) or None. Each test fills a record
 * in memory, renders it and compares the result with a literal. Short records are compared whole,
 * long ones by their opening and a few fragments. The last test also sends the same actions
 * through codec::write_text, which keeps names meant for logs apart from names on the wire. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/debug.hpp"
#include "ozmira_shared/dtos/orders/amendment_dto.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

TEST(DebugText, NamesTheRecordAndEveryMemberAbsentOnesIncluded) {
    // The id holds a quote and a newline. Both must come out escaped, so that a record's text
    // stays on one line and its strings can be told from what surrounds them.
    const OutrightOrderRequest request{std::nullopt, "c1", std::nullopt,
                                       CancelOutrightOrder{"A\"1\n", OrderType::limit}};
    EXPECT_EQ(codec::debug_text(request),
              "OutrightOrderRequest { amendment: None, connection_id: Some(\"c1\"), "
              "routing_account: None, action: "
              "cancel(CancelOutrightOrder { client_order_id: \"A\\\"1\\n\", order_type: "
              "Some(limit) }) }");
    EXPECT_EQ(codec::debug_text(ConnectionStatusEvent{ConnectionStatus::failed,
                                                      ConnectionReasonCode::peer_closed}),
              "ConnectionStatusEvent { status: failed, reason_code: Some(peer_closed) }");
    TradeFill fill;
    fill.contract_id = "c";
    fill.qty = 3;
    fill.price = 100;
    const std::string text = codec::debug_text(fill);
    // rfind with position 0 can match only at the very start, so this is a prefix check and
    // members further on may change without breaking it.
    EXPECT_EQ(text.rfind("TradeFill { connection_id: None, contract_id: \"c\", ", 0), 0U) << text;
    // The integer 3 shows bare, while the price, also set from an integer, is a floating-point
    // member and shows as 100.0.
    EXPECT_NE(text.find("qty: 3, price: Some(100.0), "), std::string::npos) << text;
    // A nested record nobody filled is still written out with its own members, not shortened to
    // None.
    EXPECT_NE(text.find("latency: PipelineTimestamps { vkm_received_ms: None, "), std::string::npos)
        << text;
}

// A member whose wire name differs from its name in log lines shows under the latter, nested or
// not, and the record's own debug form agrees.
TEST(DebugText, MembersShowUnderTheirDebugNames) {
    const error::ApiError bare{"OR0001", "m", std::nullopt, std::nullopt, {}};
    EXPECT_EQ(codec::debug_text(bare),
              "ApiError { error_code: \"OR0001\", error_msg: \"m\", error_action: None, "
              "error_key: None, error_fields: [] }");
    const error::ApiError full{"OR0001", "m", "RETRY", "OR0001.operationRejected", {{"k", "v"}}};
    // Two renderers are compared with each other here, not with a literal, so a change to only one
    // of them shows up.
    EXPECT_EQ(codec::debug_text(full), error::to_debug_string(full));
    Order order;
    order.contract_id = "c";
    order.error = bare;
    const std::string text = codec::debug_text(order);
    EXPECT_EQ(text.rfind("Order { error: Some(ApiError { error_code: \"OR0001\", ", 0), 0U) << text;
}

// Log lines name a strategy request's action Add, Control or Amend around its body's text, while
// the wire keeps "add", "control" and "amend"; the outright action keeps its wire names.
TEST(DebugText, StrategyActionsShowUnderTheirLogNames) {
    // Members left unset keep their defaults, and the first expected text spells these out (limit,
    // day, buy, an empty scheduled time). Changing a default therefore changes that text.
    NewStrategyOrder add;
    add.contract_name = "S";
    add.contract_date = "2501";
    add.lots = 2;
    add.client_order_id = "C1";
    add.trader_accounts = {"A1", "A2"};
    add.open_close = {CanonicalOpenClose::open, CanonicalOpenClose::close};
    add.hedge_flag = {CanonicalHedgeFlag::speculate, CanonicalHedgeFlag::hedge};
    const struct {
        StrategyOrderRequest request;
        std::string text;
    } cases[] = {
        {{std::nullopt, add, std::nullopt},
         "StrategyOrderRequest { connection_id: None, action: Add(NewStrategyOrder { "
         "contract_name: \"S\", contract_date: \"2501\", order_type: limit, time_in_force: day, "
         "order_side: buy, lots: 2, client_order_id: \"C1\", trader_accounts: [\"A1\", \"A2\"], "
         "scheduled_time_utc: \"\", price1: None, price2: None, open_close: [open, close], "
         "hedge_flag: [speculate, hedge], is_fixed_price: None, lots_multiplier: None, "
         "min_active_vol: None, max_vol: None, is_paused_on_order: None, remarks: None, c_book: "
         "None, c_strategy: None }), routing_account: None }"},
        {{"c1", ControlStrategyOrder{StrategyControlAction::pause, "O1"}, "A1"},
         "StrategyOrderRequest { connection_id: Some(\"c1\"), action: "
         "Control(ControlStrategyOrder { action: pause, order_id: \"O1\" }), routing_account: "
         "Some(\"A1\") }"},
        {{std::nullopt,
          AmendStrategyOrder{"O2", 5, 1.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
          "A1"},
         "StrategyOrderRequest { connection_id: None, action: Amend(AmendStrategyOrder { "
         "order_id: \"O2\", lots: Some(5), price1: Some(1.5), price2: None, remarks: None, "
         "c_book: None, c_strategy: None }), routing_account: Some(\"A1\") }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codec::debug_text(c.request), c.text);
        // The wire form is untouched by the log names.
        const std::string json = *codec::write_text(c.request.action);
        // The search is case-sensitive: "add" and "amend" do not match a capital A. One search
        // covers Add and Amend, the next covers Control.
        EXPECT_EQ(json.find("\"action_type\":\"A"), std::string::npos) << json;
        EXPECT_EQ(json.find("\"action_type\":\"C"), std::string::npos) << json;
    }
    EXPECT_EQ(codec::debug_text(dtos::orders::AmendmentGuard{{"n1", "n2"}, -3, "r"}),
              "AmendmentGuard { native_ids: [\"n1\", \"n2\"], desired_total: -3, reservation: "
              "\"r\" }");
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
