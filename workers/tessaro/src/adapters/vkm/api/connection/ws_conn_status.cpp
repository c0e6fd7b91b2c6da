#include "adapters/vkm/api/connection/ws_conn_status.hpp"

#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "api/events/event_writers.hpp"
#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::api::connection {

namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
namespace messaging = tessaro::infra::messaging;
constexpr std::string_view kConnStatusTarget =
    "tessaro::adapters::vkm::api::connection::ws_conn_status";
constexpr auto kEventPublishDeadline = std::chrono::seconds(2);

void conn_status_log(logging::Level level, std::string_view message,
                     std::vector<logging::LogField> fields) {
    if (!logging::log_enabled(level, kConnStatusTarget)) return;
    logging::log_event(level, kConnStatusTarget, message, fields);
}

asio::awaitable<void> run_vkm_ordered_publisher(async::Receiver<std::string> events,
                                                ozmira_shared::nats::nats_client::NatsClient client,
                                                std::string subject, std::string what) {
    while (auto payload = co_await events.recv()) {
        auto published = co_await messaging::publish_with_deadline(
            client, subject, std::move(*payload), kEventPublishDeadline);
        if (published.outcome == messaging::PublishOutcome::Failed) {
            conn_status_log(logging::Level::Warn, "failed to publish " + what,
                            {{"error", published.error}});
        } else if (published.outcome == messaging::PublishOutcome::TimedOut) {
            conn_status_log(logging::Level::Warn, what + " publication timed out", {});
        }
    }
}

std::string_view conn_status_text(ConnectionStatus status) {
    static constexpr std::string_view kTexts[] = {"connecting", "connected", "reconnecting",
                                                  "disconnected", "failed"};
    return kTexts[static_cast<std::size_t>(status)];
}
}  // namespace

Result<void, std::string> VkmOrderedPublisher::queue(std::string payload) const {
    auto sent = queue_->sender.try_send(std::move(payload));
    if (sent) return Ok;
    return Err(std::string(sent.error().is_full() ? "full" : "closed"));
}

VkmOrderedPublisher spawn_vkm_ordered_publisher(const asio::any_io_executor& executor,
                                                ozmira_shared::nats::nats_client::NatsClient client,
                                                std::string subject, std::string what) {
    auto channel = async::bounded<std::string>(kVkmEventQueueCapacity);
    async::spawn(executor, run_vkm_ordered_publisher(std::move(channel.second), std::move(client),
                                                     std::move(subject), std::move(what)))
        .detach();
    return VkmOrderedPublisher(std::make_shared<VkmOrderedPublisher::Queue>(
        VkmOrderedPublisher::Queue{std::move(channel.first)}));
}

Result<void> queue_vkm_conn_status(const VkmOrderedPublisher& publisher, ConnectionStatus status,
                                   std::optional<ConnectionReasonCode> reason) {
    ozmira_shared::nats::nats_payload::ConnectionStatusEvent event{status, reason};
    auto written = tessaro::api::events::event_writers::serialize_targeted_connection_status(event);
    if (!written)
        return Err(
            tessaro::adapters::vkm::infra::rest::response::vkm_ws_status_error(written.error()));
    const std::string reason_text =
        reason ? std::to_string(static_cast<int>(*reason)) : std::string("none");
    conn_status_log(logging::Level::Info, "VKM websocket connection status event serialized",
                    {{"status", std::string(conn_status_text(status))},
                     {"reason_code", reason_text},
                     {"bytes", std::to_string(written->size())}});
    auto queued = publisher.queue(std::move(*written));
    if (queued) return Ok;
    conn_status_log(logging::Level::Warn,
                    "VKM WS connection status queue full or publisher stopped",
                    {{"error", queued.error()}});
    return Err(ozmira_shared::error::api_error_from_code("VKM0004"));
}

VkmConnStatusSink spawn_vkm_conn_status_publisher(
    const asio::any_io_executor& executor, ozmira_shared::nats::nats_client::NatsClient client,
    std::string subject) {
    auto publisher = spawn_vkm_ordered_publisher(executor, std::move(client), std::move(subject),
                                                 "VKM WS connection status");
    return [publisher](ConnectionStatus status, std::optional<ConnectionReasonCode> reason) {
        return queue_vkm_conn_status(publisher, status, reason);
    };
}

}  // namespace tessaro::adapters::vkm::api::connection
