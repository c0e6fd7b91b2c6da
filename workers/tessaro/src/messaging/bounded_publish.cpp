#include "messaging/bounded_publish.hpp"

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/platform/os_random.hpp"

namespace tessaro::infra::messaging {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;

asio::awaitable<BoundedPublish> publish_with_deadline(
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject, std::string payload,
    async::Clock::duration deadline) {
    auto job = [client = std::move(client), subject = std::move(subject),
                payload = std::move(payload)] {
        auto sent = client.publish(subject, payload);
        return sent ? std::string() : std::move(sent).error().text;
    };
    auto finished = co_await async::timeout(deadline, async::spawn_blocking(std::move(job)));
    if (!finished) co_return BoundedPublish{PublishOutcome::TimedOut, {}};
    if (!*finished) co_return BoundedPublish{PublishOutcome::Failed, finished->error().detail};
    if (!(*finished)->empty())
        co_return BoundedPublish{PublishOutcome::Failed, std::move(**finished)};
    co_return BoundedPublish{};
}

asio::awaitable<bool> flush_within(ozmira_shared::nats::nats_client::NatsClient client,
                                   std::chrono::milliseconds limit) {
    // The server answers a request on a subject nobody listens on with "no responders" only after
    // everything this connection sent before it: that answer is the confirmation, awaited on the
    // connection's shared inbox with no thread of the blocking pool. A connection that is not up
    // when the flush starts may have lost what went before it; one lost while the answer is
    // awaited fails the request.
    if (!client.is_connected()) co_return false;
    auto probe = ozmira_shared::platform::os_random::uuid_v4();
    if (!probe) co_return false;
    auto answered = co_await client.request("_INBOX." + *probe, {}, limit);
    co_return !answered && answered.error().kind ==
                               ozmira_shared::nats::nats_client::NatsRequestErrorKind::NoResponders;
}

}  // namespace tessaro::infra::messaging
