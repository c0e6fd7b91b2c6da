#include <gtest/gtest.h>

#include "ozmira_shared/codec/debug.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

TEST(DebugText, NamesTheRecordAndEveryMemberAbsentOnesIncluded) {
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
    EXPECT_EQ(text.rfind("TradeFill { connection_id: None, contract_id: \"c\", ", 0), 0U) << text;
    EXPECT_NE(text.find("qty: 3, price: Some(100.0), "), std::string::npos) << text;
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
    EXPECT_EQ(codec::debug_text(full), error::to_debug_string(full));
    Order order;
    order.contract_id = "c";
    order.error = bare;
    const std::string text = codec::debug_text(order);
    EXPECT_EQ(text.rfind("Order { error: Some(ApiError { error_code: \"OR0001\", ", 0), 0U) << text;
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
