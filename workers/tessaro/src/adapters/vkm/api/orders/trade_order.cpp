#include "adapters/vkm/api/orders/trade_order.hpp"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "adapters/vkm/api/orders/code_mapping.hpp"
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
namespace cm = code_mapping;
using ozmira_shared::codec::Value;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::utils::white_space::trim_white_space;

constexpr const char* kTradeOrderTarget = "tessaro::adapters::vkm::api::orders::trade_order";

std::optional<std::string> text_when_non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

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

// lots − amount_filled, never below 0; none when the difference leaves the 32-bit range.
std::optional<std::int32_t> remaining_quantity(std::int32_t lots, std::int32_t filled) {
    const std::int64_t difference = std::int64_t{lots} - std::int64_t{filled};
    if (difference > std::numeric_limits<std::int32_t>::max() ||
        difference < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return difference < 1 ? 0 : static_cast<std::int32_t>(difference);
}

std::optional<std::string> related_order_of(std::string_view order_id, std::string_view related,
                                            std::string_view related_id) {
    return cm::split_vkm_composite_code(order_id, related.empty() ? related_id : related);
}

// The members both kinds of update carry under the same names.
template <class Update>
payload::Order map_common_update(Update& in, const Mappings& mappings) {
    payload::Order out;
    out.contract_id = cm::vkm_contract_id(in.exchange_name, in.contract_name, in.contract_date);
    out.side = cm::map_vkm_order_side(mappings, in.order_side);
    if (in.lots > 0) out.qty = static_cast<double>(in.lots);
    out.price = cm::parse_vkm_decimal(in.price_1);
    out.price1 = in.price_1;
    if (in.price_2 && !in.price_2->empty()) out.price2 = std::move(in.price_2);
    std::tie(out.order_type, out.time_in_force) =
        cm::map_vkm_order_type_and_tif(mappings, in.order_type);
    out.status = cm::map_vkm_order_status(mappings, in.order_status);
    out.status_code = in.order_status;
    out.order_side = in.order_side;
    out.lots = in.lots;
    out.amount_filled = in.amount_filled;
    out.remaining_qty = remaining_quantity(in.lots, in.amount_filled);
    out.average_price = cm::parse_vkm_decimal(in.average_price);
    out.process_status = in.process_status;
    if (!in.process_status_child_client_order_ids.empty())
        out.process_status_child_client_order_ids =
            std::move(in.process_status_child_client_order_ids);
    out.process_status_reason = text_when_non_empty(std::move(in.process_status_reason));
    out.process_status_updated_time =
        text_when_non_empty(std::move(in.process_status_updated_time));
    out.is_fixed_price = in.is_fixed_price;
    out.original_order_id = text_when_non_empty(std::move(in.original_order_id));
    out.c_book = text_when_non_empty(std::move(in.c_book));
    out.c_strategy = text_when_non_empty(std::move(in.c_strategy));
    out.remarks = text_when_non_empty(std::move(in.remarks));
    out.auto_close_price = text_when_non_empty(std::move(in.auto_close_price));
    out.auto_cancel_time = text_when_non_empty(std::move(in.auto_cancel_time));
    out.original_user_id = text_when_non_empty(std::move(in.original_user_id));
    out.related_order_id = related_order_of(in.order_id, in.related_order, in.related_order_id);
    if (!in.last_updated_time.empty())
        out.timestamp = in.last_updated_time;
    else if (!in.submit_time.empty())
        out.timestamp = in.submit_time;
    out.last_updated_time = text_when_non_empty(std::move(in.last_updated_time));
    out.submit_time = text_when_non_empty(std::move(in.submit_time));
    // Moved last: the related order id above reads them.
    out.user_id = std::move(in.user_id);
    out.trader_account = std::move(in.trader_account);
    out.exchange_name = std::move(in.exchange_name);
    out.contract_name = std::move(in.contract_name);
    out.contract_date = std::move(in.contract_date);
    out.client_order_id = std::move(in.client_order_id);
    out.good_till_date = std::move(in.good_till_date);
    return out;
}

template <class Code>
std::vector<std::optional<Code>> leg_values(const std::vector<std::int32_t>& codes,
                                            const Mappings& mappings,
                                            std::optional<Code> (*map)(const Mappings&,
                                                                       std::int32_t)) {
    std::vector<std::optional<Code>> out;
    out.reserve(codes.size());
    for (const std::int32_t code : codes) out.push_back(map(mappings, code));
    return out;
}

ApiError order_event_error(std::string_view message) {
    return api_error_from_code("VKM1103").with_message(message);
}

boost::asio::awaitable<void> publish_vkm_trade_order(
    ozmira_shared::async::Receiver<std::string> events,
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject) {
    while (auto event = co_await events.recv()) {
        auto published = client.publish(subject, *event);
        if (!published)
            OZ_LOG_WARN(kTradeOrderTarget, "failed to publish VKM trade order error={}",
                        published.error().text);
    }
}

}  // namespace

EnqueueOrderEvent spawn_vkm_trade_order_publisher(
    const boost::asio::any_io_executor& executor,
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject) {
    auto [sender, receiver] = ozmira_shared::async::unbounded<std::string>();
    ozmira_shared::async::spawn(
        executor,
        publish_vkm_trade_order(std::move(receiver), std::move(client), std::move(subject)))
        .detach();
    auto shared =
        std::make_shared<ozmira_shared::async::UnboundedSender<std::string>>(std::move(sender));
    return [shared](std::string event) -> Result<void, std::string> {
        if (!shared->send(std::move(event))) return Err(std::string("channel closed"));
        return Ok;
    };
}

payload::Order map_vkm_trade_order(dto::VkmTradeOrder order, const Mappings& mappings) {
    payload::Order out = map_common_update(order, mappings);
    out.api_id = std::move(order.api_id);
    out.canonical_open_close = cm::map_vkm_open_close(mappings, order.open_close);
    out.canonical_hedge_flag = cm::map_vkm_hedge_flag(mappings, order.hedge_flag);
    out.open_close = order.open_close;
    out.hedge_flag = order.hedge_flag;
    out.upstream_open_close = order.upstream_open_close;
    out.min_volume = order.min_volume;
    out.non_exec_reason = text_when_non_empty(std::move(order.non_exec_reason));
    out.idb = text_when_non_empty(std::move(order.idb));
    out.order_reference = text_when_non_empty(std::move(order.order_reference));
    out.trade_date = text_when_non_empty(std::move(order.trade_date));
    out.prev_client_order_id = text_when_non_empty(std::move(order.prev_client_order_id));
    out.broker_contract_symbol = std::move(order.broker_contract_symbol);
    out.insert_time = std::move(order.insert_time);
    if (order.exchange_update_time)
        out.exchange_update_time = std::string(trim_white_space(*order.exchange_update_time));
    out.scheduled_time_utc = text_when_non_empty(std::move(order.twap_start_time_utc));
    out.order_id = std::move(order.order_id);
    return out;
}

payload::Order map_vkm_strategy_trade_order(dto::VkmStrategyTradeOrder order,
                                            const Mappings& mappings) {
    payload::Order out = map_common_update(order, mappings);
    if (!out.related_order_id && !order.order_id.empty()) out.related_order_id = order.order_id;
    if (!order.open_close.empty()) {
        out.canonical_open_close = cm::map_vkm_open_close(mappings, order.open_close.front());
        out.open_close = order.open_close.front();
        out.upstream_open_close = order.open_close.front();
    }
    if (!order.hedge_flag.empty()) {
        out.canonical_hedge_flag = cm::map_vkm_hedge_flag(mappings, order.hedge_flag.front());
        out.hedge_flag = order.hedge_flag.front();
    }
    out.leg_open_close = leg_values(order.open_close, mappings, &cm::map_vkm_open_close);
    out.leg_hedge_flags = leg_values(order.hedge_flag, mappings, &cm::map_vkm_hedge_flag);
    out.min_volume = order.min_vol;
    if (is_non_blank(order.non_exec_reason))
        out.non_exec_reason = std::move(order.non_exec_reason);
    else if (is_non_blank(order.pause_reason))
        out.non_exec_reason = std::move(order.pause_reason);
    if (order.idb && !order.idb->empty()) out.idb = std::move(order.idb);
    out.order_reference = text_when_non_empty(std::move(order.st_group));
    out.order_id = std::move(order.order_id);
    return out;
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
    if (auto queued = enqueue(std::move(written).value()); !queued)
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
        order = map_vkm_strategy_trade_order(std::move(decoded).value(), mappings);
    } else {
        auto decoded = decoding::decode_vkm_trade_order(message, "VKM1102");
        if (!decoded) return Err(std::move(decoded).error());
        order = map_vkm_trade_order(std::move(decoded).value(), mappings);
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
        return enqueue_vkm_order(map_vkm_strategy_trade_order(std::move(*strategy), mappings),
                                 enqueue);
    }
    if (auto outright = frame.take_record<dto::VkmTradeOrder>()) {
        if (!is_non_blank(outright->trader_account)) return Err(identity_incomplete());
        return enqueue_vkm_order(map_vkm_trade_order(std::move(*outright), mappings), enqueue);
    }
    return handle_vkm_trade_order_update(frame.message(), mappings, enqueue);
}

}  // namespace tessaro::adapters::vkm::api::orders::trade_order
