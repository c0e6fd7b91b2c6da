/*
 * Takes an outright order request from admission to its answer: the operation is admitted, its
 * body decoded, a back-end command built and delivered, and the outcome sent as the reply.
 * Admission hands back a receipt that has not been published; a guard object owns it together with
 * a hold on the operation, and publishes it at the first of several points. The order matters
 * throughout: hold before delivery, receipt before reply, reply before the closing log line.
 * Failures after admission go through one helper, which publishes the receipt if that has not
 * happened yet and then replies.
 */
#include "adapters/vkm/api/orders/outright_order_ops.hpp"

#include "adapters/vkm/services/orders/order_delivery.hpp"
#include "adapters/vkm/services/orders/outright_order_ops_service.hpp"
#include "adapters/vkm/state/receipt_hold.hpp"
#include "api/orders/order_request_readers.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/orders/operation_service.hpp"

namespace tessaro::adapters::vkm::api::orders::outright_order_ops {
namespace {
namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
namespace payload = ozmira_shared::nats::nats_payload;
namespace operation_service = ::tessaro::services::orders::operation_service;
namespace outright_service = services::orders::outright_order_ops_service;
namespace order_delivery = services::orders::order_delivery;
using ozmira_shared::codec::Value;
using ozmira_shared::error::ApiError;
using request_support::BranchResult;
using request_support::log_vkm_request;
using HandlerAck = operation_service::HandlerAck;

// The event and data of the requested action; only a new order can fail (mapping, parameters).
Result<outright_service::VkmOrderCommand, ApiError> build_outright_command(
    const payload::OutrightOrderAction& action, const outright_service::Mappings& mappings) {
    // The action is a variant tested one alternative at a time: new, then amend, and what is left
    // is taken as a cancel. `std::get` throws on another alternative, so a fourth kind of action
    // needs its own branch above the last return.
    if (const auto* add = std::get_if<payload::NewOutrightOrder>(&action))
        return outright_service::build_vkm_order_command(*add, mappings);
    if (const auto* amend = std::get_if<payload::AmendOutrightOrder>(&action)) {
        return outright_service::VkmOrderCommand{outright_service::kOutrightAmendEvent,
                                                 outright_service::build_vkm_amend_command(*amend)};
    }
    return outright_service::build_vkm_cancel_command(
        std::get<payload::CancelOutrightOrder>(action));
}

// An admitted operation's receipt, published once: right after its command frame is written (the
// frame first, so the back end starts sooner), before any other answer, or when the handler ends.
// Until then the operation is held, and the back end's answers of it wait (see receipt_hold.hpp).
class HeldOutrightReceipt {
public:
    // Takes over the receipt and the hold, but shares the operation: the handler passes a copy of
    // its handle, as it still needs the operation for the command and the reply.
    HeldOutrightReceipt(request_support::NatsClient client,
                        order_delivery::OperationHandle operation,
                        ozmira_shared::domain::orders::OrderOperationEvent receipt,
                        state::receipt_hold::VkmReceiptHold::Guard hold)
        : client_(std::move(client)),
          operation_(std::move(operation)),
          receipt_(std::move(receipt)),
          hold_(std::move(hold)) {}
    // Copying is ruled out because each copy would have its own `published_` flag and its own
    // destructor, and so would publish the same receipt again.
    HeldOutrightReceipt(const HeldOutrightReceipt&) = delete;
    HeldOutrightReceipt& operator=(const HeldOutrightReceipt&) = delete;
    // Covers the ways out that never call `publish` themselves, such as the return for a message
    // without a reply subject. Without it the receipt would be lost there.
    ~HeldOutrightReceipt() { publish(); }

    // May be called repeatedly; only the first call has an effect. On a delivered order it runs
    // three times: after the delivery, in the answer helper and in the destructor.
    void publish() {
        if (published_) return;
        published_ = true;
        // The receipt goes out before the hold is released. The other way round, an event waiting
        // on the hold could be published ahead of the receipt.
        operation_service::publish_admission_receipt(client_, operation_->identity(), receipt_);
        hold_.release();
    }

private:
    request_support::NatsClient client_;
    order_delivery::OperationHandle operation_;
    ozmira_shared::domain::orders::OrderOperationEvent receipt_;
    state::receipt_hold::VkmReceiptHold::Guard hold_;
    bool published_ = false;
};

// The request, the message and the receipt are references, which works because the handler awaits
// this coroutine at once and its own frame outlives it. The ack and the operation are owned, since
// they are moved on into the reply.
asio::awaitable<BranchResult> answer_outright_ops(
    const request_support::VkmRestRequestContext& request,
    const request_support::NatsMessage& message, HandlerAck ack,
    order_delivery::OperationHandle operation, std::string_view code, std::string_view failure_text,
    HeldOutrightReceipt& receipt) {
    // For a payload or mapping failure this is the first publication; after a delivery attempt the
    // receipt is already out and the call does nothing.
    receipt.publish();
    auto sent = co_await operation_service::reply_order_operation(
        request.client, message.reply, std::move(ack), std::move(operation), code);
    // A reply that could not be sent becomes the branch's error, made of the caller's text and the
    // cause: "failed to send outright order request ack: ..." for a delivered order.
    if (sent) co_return Ok;
    co_return Err(std::string(failure_text) + ": " +
                  ozmira_shared::error::to_display_string(sent.error()));
}

}  // namespace

asio::awaitable<BranchResult> handle_vkm_outright_order_ops(
    services::context::VkmWorkerContext& context, request_support::VkmRestRequestContext request,
    request_support::NatsMessage message) {
    // The unpublished form of admission returns the receipt instead of sending it, which lets this
    // handler write the command frame first.
    auto admitted = operation_service::admit_order_operation_unpublished(
        request.client, message, "OR0001", operation_service::process_admission_context());
    if (!admitted) co_return Err(ozmira_shared::error::to_display_string(admitted.error()));
    // Must stay ahead of the lines below, which take the record and dereference the receipt: with
    // this outcome there is nothing left to do for the message.
    if (admitted->kind == operation_service::AdmissionOutcome::Kind::Answered) co_return Ok;
    order_delivery::OperationHandle operation = std::move(admitted->record);
    // Held before anything can reach the back end, so no answer of it overtakes the receipt.
    HeldOutrightReceipt receipt(request.client, operation, std::move(*admitted->receipt),
                                context.receipt_hold.hold(operation->identity().operation_id,
                                                          operation->identity().order_ids));
    // Checked after the receipt guard exists, so the operation's receipt is still published on
    // return, although no command is built or delivered.
    if (message.reply.empty()) {
        log_vkm_request(logging::Level::Warn, kTarget,
                        "outright_order_ops handler received message without reply subject");
        co_return Ok;
    }

    // The full body is read only now, after admission, so an unreadable one is reported as the
    // failure of an admitted operation, with the receipt published before the OR1001 answer.
    auto decoded =
        ::tessaro::api::orders::order_request_readers::read_outright_order_request(message.payload);
    if (!decoded) {
        log_vkm_request(logging::Level::Warn, kTarget,
                        "received invalid outright order request payload",
                        {{"error", decoded.error().text()}});
        co_return co_await answer_outright_ops(
            request, message,
            HandlerAck::failure(ozmira_shared::error::api_error_from_code("OR1001").with_message(
                "invalid outright order request payload")),
            std::move(operation), "OR1001",
            "failed to send error response for invalid outright order request payload", receipt);
    }

    // The code table is read at the moment of building and used within this one expression, as
    // `build_outright_command` is a plain function that finishes before the value returned by the
    // read goes away. Turning it into a coroutine would break that.
    auto built =
        build_outright_command(decoded->action, *context.enum_mappings.read_vkm_enum_mappings());
    if (!built) {
        log_vkm_request(logging::Level::Warn, kTarget,
                        "failed to map outright add order to VKM format",
                        {{"error", ozmira_shared::error::to_display_string(built.error())}});
        co_return co_await answer_outright_ops(
            request, message, HandlerAck::failure(std::move(built).error()), std::move(operation),
            "OR1002", "failed to send error response for outright add mapping failure", receipt);
    }

    // Admission refuses a body without its operation, so the command always carries the
    // operation's id: the back end's answers are matched to it by that id.
    Value command = Value::object();
    // The data is moved out of `built`, which is not used again; from here on `command` holds the
    // whole message for both the delivery and the log line.
    command.set("data", std::move(built->data));
    command.set("event", std::string(built->event));
    command.set("request_guid", operation->identity().operation_id);
    // The result is not examined until the receipt is out, so the receipt follows the delivery
    // attempt directly, whether that succeeded or failed.
    auto delivered = co_await order_delivery::deliver_vkm_ws_command(context, command, operation);
    receipt.publish();
    if (!delivered) {
        log_vkm_request(logging::Level::Warn, kTarget,
                        "failed to deliver outright order to VKM websocket",
                        {{"error", ozmira_shared::error::to_display_string(delivered.error())}});
        co_return co_await answer_outright_ops(
            request, message, HandlerAck::failure(std::move(delivered).error()),
            std::move(operation), "OR1003", "failed to send outright order delivery error response",
            receipt);
    }
    // The outcome is kept rather than returned at once, so that logging can follow the reply. An
    // error in sending the reply does not stop the log line and is still returned at the end.
    auto answered = co_await answer_outright_ops(
        request, message, HandlerAck::success({}), std::move(operation), "OR1000",
        "failed to send outright order request ack", receipt);
    // After the acknowledgement, which the desktop program waits for: the line's text and its
    // hand-over to the log writer would come before it otherwise.
    if (logging::log_enabled(logging::Level::Info, kTarget)) {
        // The command is turned into text only when the Info level is on, which spares the work
        // for the whole message otherwise.
        log_vkm_request(logging::Level::Info, kTarget,
                        "Delivered outright order request to VKM websocket: " +
                            ozmira_shared::codec::value_text(command));
    }
    co_return answered;
}

}  // namespace tessaro::adapters::vkm::api::orders::outright_order_ops
