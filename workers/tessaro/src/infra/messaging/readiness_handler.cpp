/*
 * Answers requests by comparing their subject with one readiness subject fixed at construction: a
 * match gets a success acknowledgement, anything else a refusal naming the adapter and the
 * subject. The factory derives that subject from the worker's configuration.
 */
#include "infra/messaging/readiness_handler.hpp"

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace tessaro::infra::messaging {
namespace asio = boost::asio;
namespace nats = ozmira_shared::nats;

ReadinessOnlyHandler::ReadinessOnlyHandler(std::string ready_subject, std::string adapter)
    : ready_subject_(std::move(ready_subject)), adapter_(std::move(adapter)) {}

asio::awaitable<Result<void, std::string>> ReadinessOnlyHandler::handle(NatsClient client, NatsMessage message) {
    // Without a reply subject there is nowhere to send an answer, so the message counts as
    // handled.
    if (message.reply.empty()) co_return Ok;
    using Ack = nats::NatsAck<nats::EmptyData>;
    Result<void> sent = Ok;
    if (message.subject == ready_subject_) {
        sent = nats::reply::reply_with_payload(client, message.reply, Ack::success(nats::EmptyData{}), "IN0001");
    } else {
        auto refusal = ozmira_shared::error::api_error_from_code("IN0001")
                           .with_field("detail", "the " + adapter_ + " adapter does not serve " + message.subject);
        sent = nats::reply::reply_with_payload(client, message.reply, Ack::failure(std::move(refusal)), "IN0001");
    }
    // Only a failed send is an error to the caller; a refusal that was delivered ends in Ok.
    if (!sent) co_return Err("Failed to send response: " + ozmira_shared::error::to_display_string(sent.error()));
    co_return Ok;
}

std::shared_ptr<CommandHandler> readiness_only_handler(const AppConfig& config, std::string adapter) {
    auto identity = build_worker_identity(config.tessaro, config.broker_instance);
    // If the identity or the subject cannot be built, the handler gets an empty ready subject,
    // which no request with a non-empty subject matches, so each of those is refused.
    auto ready = identity ? nats::sys_ready_req_subject(*identity) : Result<std::string>();
    return std::make_shared<ReadinessOnlyHandler>(ready ? std::move(*ready) : std::string(), std::move(adapter));
}

}  // namespace tessaro::infra::messaging
