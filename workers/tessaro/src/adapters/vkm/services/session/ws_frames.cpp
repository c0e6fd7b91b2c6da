#include "adapters/vkm/services/session/ws_frames.hpp"

#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::services::session::ws_frames {

namespace {
namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
constexpr std::string_view kWsFramesTarget = "tessaro::adapters::vkm::services::session::ws";
constexpr auto kErrorEventDeadline = std::chrono::seconds(2);

asio::awaitable<void> publish_vkm_ws_error(ozmira_shared::nats::nats_client::NatsClient client,
                                           std::string subject, std::string payload,
                                           std::string context) {
    auto published = co_await tessaro::infra::messaging::publish_with_deadline(
        std::move(client), std::move(subject), std::move(payload), kErrorEventDeadline);
    if (published.outcome == tessaro::infra::messaging::PublishOutcome::Published) co_return;
    const std::string why = published.outcome == tessaro::infra::messaging::PublishOutcome::TimedOut
                                ? std::string("publication timed out")
                                : published.error;
    const logging::LogField fields[] = {{"error", why}, {"context", context}};
    logging::log_event(logging::Level::Warn, kWsFramesTarget,
                       "failed to publish VKM WS error event", fields);
}
}  // namespace

Result<std::string, std::string> write_vkm_ws_envelope(std::string_view event, const Value& data,
                                                       std::optional<std::string_view> token) {
    auto guid = ozmira_shared::platform::os_random::uuid_v4();
    if (!guid) return Err(std::move(guid).error());
    // Members in ascending key order, as the back end has always received them.
    Value frame = Value::object();
    frame.set("data", data);
    frame.set("event", Value(event));
    frame.set("request_guid", Value(std::move(*guid)));
    if (token) frame.set("token", Value(*token));
    return ozmira_shared::codec::value_text(frame);
}

void spawn_vkm_ws_error_event(const boost::asio::any_io_executor& executor,
                              ozmira_shared::nats::nats_client::NatsClient client,
                              std::string subject, const ApiError& error,
                              std::string_view context) {
    auto payload = ozmira_shared::codec::write_text(error);
    if (!payload) return;
    ozmira_shared::async::spawn(
        executor, publish_vkm_ws_error(std::move(client), std::move(subject), std::move(*payload),
                                       std::string(context)))
        .detach();
}

}  // namespace tessaro::adapters::vkm::services::session::ws_frames
