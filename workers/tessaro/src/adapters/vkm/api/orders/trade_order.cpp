#include "adapters/vkm/api/orders/trade_order.hpp"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "adapters/vkm/domain/orders/trade_order_mapping.hpp"
#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "api/events/event_writers.hpp"
#include "infra/time/unix_time.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::api::orders::trade_order {

namespace {

namespace dto = dtos::orders::trade_order_dto;
namespace decoding = dtos::decoding::payload_decoding;
namespace om = domain::orders::trade_order_mapping;
using ozmira_shared::codec::Value;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::utils::white_space::trim_white_space;

constexpr const char* kTradeOrderTarget = "tessaro::adapters::vkm::api::orders::trade_order";

bool is_non_blank(std::string_view text) {
    return !trim_white_space(text).empty();
}

// "response_code" 0 exactly: an integer member (a fraction, text or missing member is not 0).
bool is_accepted_update(const Value& message) {
    if (!message.is_object()) return false;
    const Value* code = message.find("response_code");
    if (code == nullptr) return false;
    if (code->kind() == Value::Kind::unsigned_integer) return code->as_unsigned() == 0;
    if (code->kind() == Value::Kind::signed_integer) return code->as_signed() == 0;
    return false;
}

bool names_non_blank_text(const Value* result, std::string_view member) {
    if (result == nullptr || !result->is_object()) return false;
    const Value* value = result->find(member);
    return value != nullptr && value->is_string() && is_non_blank(value->as_string());
}

ApiError order_event_error(std::string_view message) {
    return api_error_from_code("VKM1103").with_message(message);
}

struct QueuedOrderEvent {
    std::string text;
    std::string client_order_id;
};

boost::asio::awaitable<void> publish_vkm_trade_order(
    ozmira_shared::async::Receiver<QueuedOrderEvent> events,
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject,
    const state::receipt_hold::VkmReceiptHold* receipts) {
    while (auto event = co_await events.recv()) {
        if (receipts != nullptr && !event->client_order_id.empty() &&
            receipts->holds_order(event->client_order_id)) {
            co_await receipts->until_order_released(event->client_order_id);
        }
        auto published = client.publish(subject, event->text);
        if (!published)
            OZ_LOG_WARN(kTradeOrderTarget, "failed to publish VKM trade order error={}",
                        published.error().text);
    }
}

}  // namespace

EnqueueOrderEvent spawn_vkm_trade_order_publisher(
    const boost::asio::any_io_executor& executor,
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject,
    const state::receipt_hold::VkmReceiptHold* receipts) {
    auto [sender, receiver] = ozmira_shared::async::unbounded<QueuedOrderEvent>();
    ozmira_shared::async::spawn(executor,
                                publish_vkm_trade_order(std::move(receiver), std::move(client),
                                                        std::move(subject), receipts))
        .detach();
    auto shared = std::make_shared<ozmira_shared::async::UnboundedSender<QueuedOrderEvent>>(
        std::move(sender));
    return [shared](std::string event, std::string client_order_id) -> Result<void, std::string> {
        if (!shared->send(QueuedOrderEvent{std::move(event), std::move(client_order_id)}))
            return Err(std::string("channel closed"));
        return Ok;
    };
}

namespace {

ApiError identity_incomplete() {
    return api_error_from_code("OR0001").with_key("OR0001.identityIncomplete");
}

void log_strategy_update(const dto::VkmStrategyTradeOrder& s) {
    OZ_LOG_INFO(kTradeOrderTarget,
                "VKM strategy order update received order_id={} client_order_id={} "
                "order_status={} lots={} amount_filled={} average_price={} "
                "last_updated_time={} submit_time={} st_group={}",
                s.order_id, s.client_order_id, s.order_status, s.lots, s.amount_filled,
                s.average_price, s.last_updated_time, s.submit_time, s.st_group);
}

// Stamps, writes and enqueues one mapped update.
Result<void, ApiError> enqueue_vkm_order(payload::Order order, const EnqueueOrderEvent& enqueue) {
    if (!order.latency.vkm_received_ms)
        order.latency.vkm_received_ms = ::tessaro::infra::time::now_unix_ms();
    order.latency.sent_to_nats_ms = ::tessaro::infra::time::now_unix_ms();
    auto written = ::tessaro::api::events::event_writers::serialize_targeted_order(order);
    if (!written) return Err(order_event_error(written.error().text()));
    if (auto queued =
            enqueue(std::move(written).value(), order.client_order_id.value_or(std::string()));
        !queued)
        return Err(
            order_event_error("failed to enqueue VKM trade order publish: " + queued.error()));
    return {};
}

}  // namespace

Result<void, ApiError> handle_vkm_trade_order_update(const Value& message, const Mappings& mappings,
                                                     const EnqueueOrderEvent& enqueue) {
    if (is_accepted_update(message)) {
        const Value* result = message.find("result");
        const Value empty_result = Value::object();
        if (result == nullptr) result = &empty_result;
        if (!names_non_blank_text(result, "client_order_id") ||
            !names_non_blank_text(result, "trader_account"))
            return Err(identity_incomplete());
    }

    const Value* type = message.is_object() ? message.find("type") : nullptr;
    const bool strategy =
        type != nullptr && type->is_string() && type->as_string() == "pbStrategyOrderInfo";
    payload::Order order;
    if (strategy) {
        auto decoded = decoding::decode_vkm_strategy_trade_order(message, "VKM1102");
        if (!decoded) return Err(std::move(decoded).error());
        log_strategy_update(*decoded);
        order = om::map_vkm_strategy_trade_order(std::move(decoded).value(), mappings);
    } else {
        auto decoded = decoding::decode_vkm_trade_order(message, "VKM1102");
        if (!decoded) return Err(std::move(decoded).error());
        order = om::map_vkm_trade_order(std::move(decoded).value(), mappings);
    }
    return enqueue_vkm_order(std::move(order), enqueue);
}

Result<void, ApiError> handle_vkm_trade_order_update(dtos::decoding::vkm_frame::VkmFrame& frame,
                                                     const Mappings& mappings,
                                                     const EnqueueOrderEvent& enqueue) {
    // A held record is an accepted reply's object "result" that read whole: its client order id
    // is a non-blank text by the record's own rule, and its account text is the member's (null or
    // missing read as empty).
    if (auto strategy = frame.take_record<dto::VkmStrategyTradeOrder>()) {
        if (!is_non_blank(strategy->trader_account)) return Err(identity_incomplete());
        log_strategy_update(*strategy);
        return enqueue_vkm_order(om::map_vkm_strategy_trade_order(std::move(*strategy), mappings),
                                 enqueue);
    }
    if (auto outright = frame.take_record<dto::VkmTradeOrder>()) {
        if (!is_non_blank(outright->trader_account)) return Err(identity_incomplete());
        return enqueue_vkm_order(om::map_vkm_trade_order(std::move(*outright), mappings), enqueue);
    }
    return handle_vkm_trade_order_update(frame.message(), mappings, enqueue);
}

}  // namespace tessaro::adapters::vkm::api::orders::trade_order
