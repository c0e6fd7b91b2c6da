// Publishing and flushing under a deadline. The client's publish normally returns at once, but with
// a full outgoing buffer it writes to the socket itself; a worker whose server has stopped reading
// must not hold a reply or an event for longer than the caller allows. The publish runs on the
// blocking pool; past the deadline the caller goes on and the publish finishes (or fails) on its
// own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "main/result.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::infra::messaging {

enum class PublishOutcome : std::uint8_t { Published, TimedOut, Failed };

struct BoundedPublish {
    PublishOutcome outcome = PublishOutcome::Published;
    std::string error;  // Failed: the client's text
};

// Confirms what the client sent so far without a blocking thread: true once the server has
// answered for all of it, false when the connection was not up, was lost meanwhile, or the server
// did not answer within `limit`.
boost::asio::awaitable<bool> flush_within(ozmira_shared::nats::nats_client::NatsClient client,
                                          std::chrono::milliseconds limit);

boost::asio::awaitable<BoundedPublish> publish_with_deadline(
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject, std::string payload,
    ozmira_shared::async::Clock::duration deadline);

}  // namespace tessaro::infra::messaging
