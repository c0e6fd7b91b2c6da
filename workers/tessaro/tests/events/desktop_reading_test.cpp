// What the worker publishes reads back, with the desktop program's readers, as the very records
// it wrote: order, fill and connection status events with their route identity, and the order
// operation events.
#include <gtest/gtest.h>

#include "api/events/event_writers.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "services/orders/operation_service.hpp"

namespace {
namespace codec = ozmira_shared::codec;
namespace writers = tessaro::api::events::event_writers;
namespace payload = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;

const payload::AuthDisconnectRequest kDesktopReadRoute{"ctp", "c1", 3};

TEST(DesktopReading, OrderAndStatusEventsReadBackEqual) {
    payload::Order order;
    order.contract_id = "SHFE\\ag\\202501";
    order.side = payload::CanonicalOrderSide::sell;
    order.qty = 2.5;
    order.leg_hedge_flags = std::vector<std::optional<payload::CanonicalHedgeFlag>>{
        std::nullopt, payload::CanonicalHedgeFlag::hedge};
    order.status = payload::CanonicalOrderStatus::working;
    order.latency.sent_to_nats_ms = 17;
    const auto order_text = writers::serialize_targeted_order_owned(order, kDesktopReadRoute);
    ASSERT_TRUE(order_text);
    auto order_read = codec::read_text<payload::OrderEvent>(*order_text);
    ASSERT_TRUE(order_read) << order_read.error().text();
    EXPECT_EQ(*order_read, (payload::OrderEvent{kDesktopReadRoute, order}));

    const auto status_text =
        writers::serialize_target_status(kDesktopReadRoute, payload::ConnectionStatus::failed);
    ASSERT_TRUE(status_text);
    auto status_read = codec::read_text<payload::ConnectionStatusWorkerEvent>(*status_text);
    ASSERT_TRUE(status_read) << status_read.error().text();
    EXPECT_EQ(status_read->target, kDesktopReadRoute);
    EXPECT_EQ(status_read->payload.status, payload::ConnectionStatus::failed);

    // Without a runtime identity the fill has no target and still reads.
    payload::TradeFill fill;
    fill.contract_id = "c";
    fill.qty = 3;
    fill.hedge_flag = payload::CanonicalHedgeFlag::speculate;
    const auto fill_text = writers::serialize_targeted_trade_fill(fill);
    ASSERT_TRUE(fill_text);
    auto fill_read = codec::read_text<payload::TradeFillEvent>(*fill_text);
    ASSERT_TRUE(fill_read) << fill_read.error().text();
    EXPECT_EQ(fill_read->payload, fill);
}

TEST(DesktopReading, OperationEventsReadBackEqualBesideTheirTarget) {
    orders::ProviderOperationResult result;
    result.operation_id = "op-1";
    result.account = "ACC";
    result.accepted = false;
    result.inferred = true;
    const orders::OrderOperationEvent events[] = {
        orders::OrderOperationEvent{result},
        orders::OrderOperationEvent{orders::ProviderReceived{"op-1", "ACC"}},
    };
    for (const auto& event : events) {
        const auto text =
            tessaro::services::orders::operation_service::write_targeted_operation_event(
                event, kDesktopReadRoute);
        ASSERT_TRUE(text);
        auto read = codec::read_text<orders::OrderOperationEvent>(*text);
        ASSERT_TRUE(read) << *text << ": " << read.error().text();
        EXPECT_EQ(*read, event) << *text;
    }
}

}  // namespace
