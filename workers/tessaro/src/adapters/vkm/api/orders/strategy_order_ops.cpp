#include "adapters/vkm/api/orders/strategy_order_ops.hpp"

#include "adapters/vkm/infra/metadata/enum_code_lookup.hpp"
#include "adapters/vkm/services/orders/order_delivery.hpp"
#include "adapters/vkm/services/orders/strategy_order_ops_service.hpp"
#include "api/orders/order_request_readers.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/orders/operation_service.hpp"

namespace tessaro::adapters::vkm::api::orders::strategy_order_ops {
namespace {
namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
namespace payload = ozmira_shared::nats::nats_payload;
namespace operation_service = ::tessaro::services::orders::operation_service;
namespace strategy_service = services::orders::strategy_order_ops_service;
namespace order_delivery = services::orders::order_delivery;
using ozmira_shared::codec::Value;
using ozmira_shared::error::ApiError;
using request_support::BranchResult;
using request_support::log_vkm_request;
using HandlerAck = operation_service::HandlerAck;

struct StrategyCommandParts {
    std::string_view event;
    Value data;
};

Result<StrategyCommandParts, ApiError> build_strategy_command(
    const payload::StrategyOrderAction& action, const strategy_service::Mappings& mappings) {
    if (const auto* add = std::get_if<payload::NewStrategyOrder>(&action)) {
        auto data = strategy_service::validate_vkm_strategy_order(*add, mappings);
        if (!data) return Err(std::move(data).error());
        return StrategyCommandParts{"user:trade_order:strategy:add", std::move(*data)};
    }
    if (const auto* amend = std::get_if<payload::AmendStrategyOrder>(&action)) {
        return StrategyCommandParts{"user:trade_order:strategy:amend",
                                    strategy_service::build_vkm_strategy_command(*amend)};
    }
    const auto& control = std::get<payload::ControlStrategyOrder>(action);
    auto mapped = infra::metadata::enum_code_lookup::map_strategy_control_action(mappings, control);
    if (!mapped) {
        return Err(strategy_service::vkm_mapping_error("OR1102", "strategy_control_action",
                                                       payload::wire_name(control.action)));
    }
    auto data = ozmira_shared::codec::to_value(*mapped);
    if (!data) {
        return Err(ozmira_shared::error::api_error_from_code("OR1102").with_message(
            "failed to map strategy control order to VKM format"));
    }
    return StrategyCommandParts{"user:trade_order:strategy:control", std::move(*data)};
}

asio::awaitable<BranchResult> answer_strategy_ops(
    const request_support::VkmRestRequestContext& request,
    const request_support::NatsMessage& message, HandlerAck ack,
    order_delivery::OperationHandle operation, std::string_view code,
    std::string_view failure_text) {
    auto sent = co_await operation_service::reply_order_operation(
        request.client, message.reply, std::move(ack), std::move(operation), code);
    if (sent) co_return Ok;
    co_return Err(std::string(failure_text) + ": " +
                  ozmira_shared::error::to_display_string(sent.error()));
}

}  // namespace

asio::awaitable<BranchResult> handle_vkm_strategy_order_ops(
    services::context::VkmWorkerContext& context, request_support::VkmRestRequestContext request,
    request_support::NatsMessage message, order_delivery::OperationHandle operation) {
    if (message.reply.empty()) {
        log_vkm_request(logging::Level::Warn, kTarget,
                        "strategy_order_ops handler received message without reply subject");
        co_return Ok;
    }
    auto decoded =
        ::tessaro::api::orders::order_request_readers::read_strategy_order_request(message.payload);
    if (!decoded) {
        log_vkm_request(logging::Level::Warn, kTarget,
                        "received invalid strategy order request payload",
                        {{"error", decoded.error().text()}});
        co_return co_await answer_strategy_ops(
            request, message,
            HandlerAck::failure(ozmira_shared::error::api_error_from_code("OR1101").with_message(
                "invalid strategy order request payload")),
            std::move(operation), "OR1101",
            "failed to send error response for invalid strategy order request payload");
    }
    auto built =
        build_strategy_command(decoded->action, *context.enum_mappings.read_vkm_enum_mappings());
    if (!built) {
        const bool control = std::holds_alternative<payload::ControlStrategyOrder>(decoded->action);
        log_vkm_request(logging::Level::Warn, kTarget,
                        control ? "failed to map strategy control order to VKM format"
                                : "failed to map strategy add order to VKM format",
                        {{"error", ozmira_shared::error::to_display_string(built.error())}});
        co_return co_await answer_strategy_ops(
            request, message, HandlerAck::failure(std::move(built).error()), std::move(operation),
            "OR1102", "failed to send error response for strategy add mapping failure");
    }
    if (!operation) {
        // Admission refuses a body without its operation; the back end's answers are matched by
        // the operation's id, so nothing goes out without one.
        co_return co_await answer_strategy_ops(
            request, message,
            HandlerAck::failure(ozmira_shared::error::api_error_from_code("OR0001").with_key(
                "OR0001.operationInvalid")),
            nullptr, "OR1103", "failed to send strategy order delivery error response");
    }
    Value command = Value::object();
    command.set("data", std::move(built->data));
    command.set("event", std::string(built->event));
    command.set("request_guid", operation->identity().operation_id);
    auto delivered = co_await order_delivery::deliver_vkm_ws_command(context, command, operation);
    if (!delivered) {
        log_vkm_request(logging::Level::Warn, kTarget,
                        "failed to deliver strategy order to VKM websocket",
                        {{"error", ozmira_shared::error::to_display_string(delivered.error())}});
        co_return co_await answer_strategy_ops(
            request, message, HandlerAck::failure(std::move(delivered).error()),
            std::move(operation), "OR1103",
            "failed to send strategy order delivery error response");
    }
    auto answered = co_await answer_strategy_ops(request, message, HandlerAck::success({}),
                                                 std::move(operation), "OR1100",
                                                 "failed to send strategy order request ack");
    // After the acknowledgement, as an outright order's line is.
    if (logging::log_enabled(logging::Level::Info, kTarget)) {
        log_vkm_request(logging::Level::Info, kTarget,
                        "Delivered strategy order request to VKM websocket: " +
                            ozmira_shared::codec::value_text(command));
    }
    co_return answered;
}

}  // namespace tessaro::adapters::vkm::api::orders::strategy_order_ops
