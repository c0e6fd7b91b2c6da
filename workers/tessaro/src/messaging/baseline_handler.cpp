/*
 * Answers the requests by comparing each message's subject with two subjects built at
 * construction. An endpoints update is parsed, stored and then acknowledged, a ready request is
 * simply acknowledged, and anything else that expects a reply is refused. Failures come back to
 * the caller as text.
 */
#include "messaging/baseline_handler.hpp"

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "state/configuration/endpoints_state.hpp"

namespace tessaro::infra::messaging {
namespace asio = boost::asio;
namespace nats = ozmira_shared::nats;
using Ack = nats::NatsAck<nats::EmptyData>;

namespace {

// A subject that cannot be built becomes empty text instead of failing the constructor; it then
// equals no message subject that has any characters.
std::string subject_or_empty(Result<std::string> subject) {
    return subject ? std::move(*subject) : std::string();
}

ozmira_shared::error::ApiError refusal(std::string detail) {
    return ozmira_shared::error::api_error_from_code("IN0001").with_field("detail", detail);
}

Result<void, std::string> sent_or_text(Result<void> sent) {
    if (sent) return Ok;
    return Err("Failed to send response: " + ozmira_shared::error::to_display_string(sent.error()));
}

}  // namespace

BaselineCommandHandler::BaselineCommandHandler(const WorkerIdentity& identity, std::string adapter)
    : ready_subject_(subject_or_empty(nats::sys_ready_req_subject(identity))),
      endpoints_subject_(subject_or_empty(nats::config_endpoints_upd_subject(identity))),
      adapter_(std::move(adapter)) {}

// Client and message are taken by value so that the coroutine frame owns them; references could
// dangle if the caller's objects ended before the coroutine ran.
asio::awaitable<Result<void, std::string>> BaselineCommandHandler::handle(NatsClient client,
                                                                          NatsMessage message) {
    if (message.subject == endpoints_subject_) {
        auto update = nats::nats_payload::parse_broker_endpoints_update(message.payload);
        if (!update) {
            // The stored endpoints stay as they were; the requester learns why at once.
            if (!message.reply.empty()) {
                (void)nats::reply::reply_with_payload(
                    client, message.reply,
                    Ack::failure(refusal("invalid endpoints update: " + update.error().text())),
                    "IN0001");
            }
            // The parse error is returned whether or not the refusal above could be sent, as the
            // result of that send is dropped.
            co_return Err(update.error().text());
        }
        OZ_LOG_INFO(
            kBaselineTarget,
            "received BrokerEndpointsUpdate (trade_ip={}, trade_port={}, mkt_ip={}, mkt_port={})",
            update->trade.ip, update->trade.port, update->market_data.ip, update->market_data.port);
        // Stored before the reply, so a requester that receives the success finds the new
        // endpoints already in force. If the reply fails, the error is returned but the endpoints
        // stay stored.
        state::configuration::endpoints_state::store_broker_endpoints(*update);
        if (message.reply.empty()) co_return Ok;
        co_return sent_or_text(
            nats::reply::reply_with_payload(client, message.reply, Ack::success({}), "IN0001"));
    }
    // This test comes after the endpoints branch because an update must take effect even when
    // nobody waits for an answer; the requests below do nothing but reply.
    if (message.reply.empty()) co_return Ok;
    if (message.subject == ready_subject_) {
        co_return sent_or_text(
            nats::reply::reply_with_payload(client, message.reply, Ack::success({}), "IN0001"));
    }
    // An unserved subject gets an explicit failure naming the adapter and the subject, so the
    // requester need not wait for a timeout.
    co_return sent_or_text(nats::reply::reply_with_payload(
        client, message.reply,
        Ack::failure(refusal("the " + adapter_ + " adapter does not serve " + message.subject)),
        "IN0001"));
}

std::shared_ptr<CommandHandler> baseline_handler(const WorkerIdentity& identity,
                                                 std::string adapter) {
    return std::make_shared<BaselineCommandHandler>(identity, std::move(adapter));
}

}  // namespace tessaro::infra::messaging
