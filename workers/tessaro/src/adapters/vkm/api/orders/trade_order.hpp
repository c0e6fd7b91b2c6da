// Order updates of the VKM back end ("pbOrderInfo" for outright orders, "pbStrategyOrderInfo" for
// strategy orders) as canonical `Order` events on `trade.order.evt`.
//
// The handler runs on the websocket's read loop, one message at a time, and never waits: it hands
// the written event to `enqueue`, the sending side of the one ordered queue whose publisher task
// publishes the events in the order the back end sent them. It is given the caller's copy of the
// session's code tables for this message (none before the first fetch: the event still goes out,
// with its canonical codes left out and the raw ones kept).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <optional>
#include <string>

#include "adapters/vkm/dtos/decoding/vkm_frame.hpp"
#include "adapters/vkm/dtos/orders/trade_order_dto.hpp"
#include "adapters/vkm/state/receipt_hold.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace tessaro::adapters::vkm::api::orders::trade_order {

namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::error::ApiError;
using Mappings = std::optional<payload::EnumMappings>;

// Puts one written event, with the client order id of its order, on the publication queue; the
// error text ("channel closed") when the queue no longer takes any.
using EnqueueOrderEvent =
    std::function<Result<void, std::string>(std::string event, std::string client_order_id)>;

// The session's order-update publisher: one task publishing the queued events on `subject` one
// after the other, in the order queued, without a deadline (WARN "failed to publish VKM trade
// order" for one that fails; the next goes on). The queue is unbounded, so the websocket never
// waits on NATS and no update is dropped for want of room. The task publishes what is queued and
// ends once every copy of the returned sender is gone. With `receipts`, an event whose client
// order id is held waits (in its place: those after it wait too) until that receipt is out.
EnqueueOrderEvent spawn_vkm_trade_order_publisher(
    const boost::asio::any_io_executor& executor,
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject,
    const state::receipt_hold::VkmReceiptHold* receipts = nullptr);

// Checks that an accepted update names its order (non-blank texts "client_order_id" and
// "trader_account" in "result": else OR0001 with the key "OR0001.identityIncomplete"), decodes it
// (VKM1102 on failure, also for a "response_code" other than 0), maps it, stamps
// `latency.vkm_received_ms` and `latency.sent_to_nats_ms`, writes it with the worker's route as
// `target` and enqueues it (VKM1103 when it cannot be written or the queue is closed).
Result<void, ApiError> handle_vkm_trade_order_update(const ozmira_shared::codec::Value& message,
                                                     const Mappings& mappings,
                                                     const EnqueueOrderEvent& enqueue);
// The same for a websocket frame: the update read from its own text when it holds one (an
// accepted reply whose "result" is an object, so the identity is the record's), else the above on
// the frame's value tree.
Result<void, ApiError> handle_vkm_trade_order_update(dtos::decoding::vkm_frame::VkmFrame& frame,
                                                     const Mappings& mappings,
                                                     const EnqueueOrderEvent& enqueue);

}  // namespace tessaro::adapters::vkm::api::orders::trade_order
