#include "messaging/bounded_publish.hpp"

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"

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
    // The job is a named object: g++ 12 frees a capturing lambda twice when it is created in the
    // same expression as a co_await.
    auto job = [client = std::move(client), limit] { return client.flush(limit).has_value(); };
    auto flushed = co_await async::spawn_blocking(std::move(job));
    co_return flushed&&* flushed;
}

}  // namespace tessaro::infra::messaging
