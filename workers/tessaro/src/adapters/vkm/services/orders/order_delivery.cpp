#include "adapters/vkm/services/orders/order_delivery.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "adapters/vkm/state/websocket/ws_command_bus.hpp"
#include "infra/time/unix_time.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::adapters::vkm::services::orders::order_delivery {
namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace websocket = state::websocket;
namespace provider_result = state::provider_result;
namespace operation_registry = ::tessaro::services::orders::operation_registry;
using ozmira_shared::codec::Value;

bool is_strategy_command(const Value& command) {
    if (!command.is_object()) return false;
    const Value* event = command.find("event");
    return event != nullptr && event->is_string() &&
           event->as_string().find(":strategy:") != std::string::npos;
}

// Forgets the operation after the queue refused its command.
void forget_vkm_delivery(context::VkmWorkerContext& context, const std::string& operation_id) {
    context.provider_results.with([&operation_id](provider_result::VkmProviderResult& state) {
        provider_result::remove_vkm_pending_operation(state, operation_id);
    });
}

}  // namespace

ApiError vkm_delivery_failed_error(const Value& command, ApiError cause) {
    const bool strategy = is_strategy_command(command);
    const std::string_view code = strategy ? "OR1103" : "OR1003";
    std::string message = "failed to deliver ";
    message += strategy ? "strategy" : "outright";
    message += " order to VKM websocket: ";
    message += cause.error_msg;
    return ozmira_shared::error::api_error_from_code(code).with_message(message).with_key(
        std::string(code) + ".vkmDeliveryFailed");
}

asio::awaitable<Result<void, ApiError>> deliver_vkm_ws_command(context::VkmWorkerContext& context,
                                                               const Value& command,
                                                               OperationHandle operation) {
    if (!operation) {
        auto submitted =
            co_await websocket::submit_vkm_ws_command(context.ws_session, websocket::kCriticalLane,
                                                      ozmira_shared::codec::value_text(command));
        if (!submitted)
            co_return Err(vkm_delivery_failed_error(command, std::move(submitted).error()));
        co_return Ok;
    }

    auto generation = register_vkm_delivery(context, command, operation);
    if (!generation) co_return Err(std::move(generation).error());
    co_return co_await queue_vkm_delivery(context, command, std::move(operation), *generation);
}

Result<std::uint64_t, ApiError> register_vkm_delivery(context::VkmWorkerContext& context,
                                                      const Value& command,
                                                      const OperationHandle& operation) {
    const auto& identity = operation->identity();
    if (auto valid = ozmira_shared::domain::orders::validate_operation_identity(
            identity, identity.target, ::tessaro::infra::time::now_unix_ms());
        !valid) {
        return Err(std::move(valid).error());
    }
    auto generation = provider_result::register_vkm_operation(
        context.provider_results, context.ws_session, identity, command);
    if (!generation) return Err(std::move(generation).error());
    if (auto dispatched = operation_registry::mark_operation_dispatched(*operation); !dispatched) {
        forget_vkm_delivery(context, identity.operation_id);
        return Err(std::move(dispatched).error());
    }
    return *generation;
}

asio::awaitable<Result<void, ApiError>> queue_vkm_delivery(context::VkmWorkerContext& context,
                                                           const Value& command,
                                                           OperationHandle operation,
                                                           std::uint64_t generation) {
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    std::string text = ozmira_shared::codec::value_text(command);
    const auto deadline = clock.now() + websocket::kCommandDeadline;
    if (auto direct = context.ws_session.direct_writer()) {
        // An idle writer lets the command be written on this turn, on the socket's executor (at
        // once when it is free): no hand-over to the lane writer and back. Not cancellable from
        // here, as a write the writer took would not be: an abandoned write would cut a frame.
        auto where = direct->executor();
        auto write = direct->write_now(websocket::kCriticalLane, text, deadline, generation);
        auto uncancelled =
            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
        auto written = co_await asio::co_spawn(where, std::move(write), std::move(uncancelled));
        if (written) {
            if (!*written)
                co_return Err(vkm_delivery_failed_error(command, std::move(*written).error()));
            operation_registry::mark_operation_provider_sent(*operation);
            co_return Ok;
        }
    }
    auto [ack, acknowledged] = async::oneshot<websocket::VkmWsAck>();
    auto queued =
        websocket::enqueue_vkm_ws_command(context.ws_session, websocket::kCriticalLane,
                                          std::move(text), std::move(ack), deadline, generation);
    if (!queued) {
        ApiError failure =
            vkm_delivery_failed_error(command, websocket::ws_command_queue_error(queued.error()));
        operation_registry::record_operation_outcome(*operation, failure);
        forget_vkm_delivery(context, operation->identity().operation_id);
        co_return Err(std::move(failure));
    }
    auto written = co_await websocket::await_vkm_command_ack(std::move(acknowledged), deadline);
    if (!written) co_return Err(vkm_delivery_failed_error(command, std::move(written).error()));
    operation_registry::mark_operation_provider_sent(*operation);
    co_return Ok;
}

}  // namespace tessaro::adapters::vkm::services::orders::order_delivery
