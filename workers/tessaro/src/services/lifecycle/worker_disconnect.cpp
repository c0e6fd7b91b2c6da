/*
 * Subscribes a worker to its disconnect subject and answers the requests that arrive there until
 * one is accepted. The subscribe step collects the client, the subscription, the adapter type, the
 * connection id and the worker generation into one listener, and the handler later compares each
 * request with those stored values. An accepted request must be answered and flushed before the
 * handler returns, because the adapter's runner takes that return as the signal to stop its tasks
 * and services.
 */
#include "services/lifecycle/worker_disconnect.hpp"

#include <chrono>

#include "main/worker_identity.hpp"
#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::services::lifecycle::worker_disconnect {
namespace asio = boost::asio;
namespace codec = ozmira_shared::codec;
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::nats::EmptyData;
using ozmira_shared::nats::NatsAck;

namespace {
// The flush waits for the server's answer; a server that does not answer within this bound counts
// as a failed flush.
constexpr std::chrono::seconds kFlushLimit{5};
}  // namespace

asio::awaitable<Result<SharedDisconnectListener>> subscribe_shared_disconnect(
    NatsClient client, const AppConfig& config) {
    // The identities and the subject are settled before the client is asked to subscribe, so a
    // failure in one of these steps returns without leaving a subscription behind.
    auto runtime = read_worker_runtime_identity(config);
    if (!runtime) co_return Err(std::move(runtime).error());
    auto identity = build_worker_identity(config.tessaro, config.broker_instance);
    if (!identity) co_return Err(std::move(identity).error());
    auto subject = ozmira_shared::nats::auth_disconnect_req_subject(*identity);
    if (!subject) co_return Err(std::move(subject).error());
    auto subscription = client.subscribe(*subject);
    if (!subscription) co_return Err(runtime_not_configured_error());
    co_return SharedDisconnectListener{std::move(client), config.tessaro, config.broker_instance,
                                       std::move(*subscription), runtime->worker_generation};
}

Result<AuthDisconnectRequest> validate_disconnect_request(std::string_view body,
                                                          std::string_view adapter_type,
                                                          std::string_view connection_id,
                                                          std::uint64_t worker_generation) {
    auto request = codec::read_text<AuthDisconnectRequest>(body);
    if (!request) return Err(runtime_not_configured_error());
    // The generation tells apart two processes that serve the same connection: with
    // worker_generation 7, a request that carries 6 is refused even when the adapter type and
    // connection id match.
    if (request->adapter_type != adapter_type || request->connection_id != connection_id ||
        request->worker_generation != worker_generation) {
        return Err(runtime_not_configured_error());
    }
    return std::move(*request);
}

asio::awaitable<Result<void>> handle_shared_disconnect_request(SharedDisconnectListener& listener) {
    namespace reply = ozmira_shared::nats::reply;
    for (;;) {
        auto message = co_await listener.subscription.next();
        if (!message) co_return Err(runtime_not_configured_error());
        // Without a reply subject there is nowhere to send the acknowledgement, so the message is
        // dropped before its body is read, even if that body names this worker.
        if (message->reply.empty()) continue;

        auto accepted =
            validate_disconnect_request(message->payload, listener.adapter_type,
                                        listener.connection_id, listener.worker_generation);
        // The result of publishing a refusal is deliberately ignored: a requester that misses its
        // refusal must not end a worker that was not the one addressed.
        if (!accepted) {
            (void)reply::publish_request_payload(
                listener.client, message->reply,
                NatsAck<EmptyData>::failure(std::move(accepted).error()), "BW0001");
            continue;
        }
        auto sent = reply::publish_request_payload(
            listener.client, message->reply, NatsAck<EmptyData>::success(EmptyData{}), "BW0001");
        if (!sent) co_return Err(std::move(sent).error());

        // Publishing alone does not show that the acknowledgement reached the server, and
        // returning lets the process end. The wait therefore comes first, and it is bounded to 5
        // seconds so that a silent server cannot hold up the stop.
        const bool flushed = co_await infra::messaging::flush_within(listener.client, kFlushLimit);
        if (!flushed) co_return Err(runtime_not_configured_error());

        if (logging::log_enabled(logging::Level::Info, kTarget)) {
            const logging::LogField fields[] = {{"adapter_type", listener.adapter_type},
                                                {"connection_id", listener.connection_id}};
            logging::log_event(logging::Level::Info, kTarget,
                               "Worker accepted shared disconnect request", fields);
        }
        co_return Ok;
    }
}

}  // namespace tessaro::services::lifecycle::worker_disconnect
