// Events of one VKM websocket session that must reach the desktop program in the order they
// happened, without the websocket ever waiting on NATS: each is written at once and queued
// (capacity 64); one task per session publishes them strictly one after the other, each within
// 2 s. The connection status (`sys.conn.evt`) and the ping statistics (`sys.ping.evt`) go this
// way: a "missed 3" overtaking a later "missed 0" would make the desktop report a ping timeout
// that is over.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/result.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"

namespace tessaro::adapters::vkm::api::connection {

using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::ConnectionReasonCode;
using ozmira_shared::nats::nats_payload::ConnectionStatus;

inline constexpr std::size_t kVkmEventQueueCapacity = 64;

// Queues one written event; false when the queue is full or its task has ended (the event is
// lost). Shared by the session's callers; the task ends once every copy is gone and the queue is
// empty.
class VkmOrderedPublisher {
public:
    struct Queue {
        ozmira_shared::async::Sender<std::string> sender;
    };
    explicit VkmOrderedPublisher(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    Result<void, std::string> queue(std::string payload) const;

private:
    std::shared_ptr<Queue> queue_;
};

// Starts the publishing task on `executor`; `what` names the events in its WARN lines.
VkmOrderedPublisher spawn_vkm_ordered_publisher(const boost::asio::any_io_executor& executor,
                                                ozmira_shared::nats::nats_client::NatsClient client,
                                                std::string subject, std::string what);

using VkmConnStatusSink =
    std::function<Result<void>(ConnectionStatus, std::optional<ConnectionReasonCode>)>;

// The session's connection-status publisher: `queue_vkm_conn_status` over an ordered publisher.
VkmConnStatusSink spawn_vkm_conn_status_publisher(
    const boost::asio::any_io_executor& executor,
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject);

// Writes {target?, status, reason_code?} and queues it. VKM0004 when it cannot be written (logged)
// or when the queue refuses it (WARN "VKM WS connection status queue full or publisher stopped").
Result<void> queue_vkm_conn_status(const VkmOrderedPublisher& publisher, ConnectionStatus status,
                                   std::optional<ConnectionReasonCode> reason);

}  // namespace tessaro::adapters::vkm::api::connection
