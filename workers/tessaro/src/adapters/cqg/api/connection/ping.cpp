/*
 * Measures the round trip of a websocket connection and reports its state. The clock's time goes
 * out as the payload of a ping, so no table of outstanding pings is kept: a pong that brings the
 * payload back carries all that is needed to compute the elapsed time. That result is then
 * serialized and published over NATS, where failures end in a warning. A separate coroutine sends
 * the closing "disconnected" status and ends quietly when it cannot.
 */
#include "adapters/cqg/api/connection/ping.hpp"

#include <vector>

#include "api/events/event_writers.hpp"
#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::api::connection {

namespace {

namespace asio = boost::asio;
namespace bounded_sink = infra::transport::bounded_sink;
namespace logging = ozmira_shared::utils::logging;
namespace event_writers = ::tessaro::api::events::event_writers;

constexpr std::string_view kPingTarget = "tessaro::adapters::cqg::api::connection::ping";

void log_cqg_ping_warning(std::string_view message, std::vector<logging::LogField> fields) {
    if (!logging::log_enabled(logging::Level::Warn, kPingTarget)) return;
    logging::log_event(logging::Level::Warn, kPingTarget, message, fields);
}

}  // namespace

std::string cqg_keepalive_payload(std::uint64_t unix_ms) {
    std::string out(8, '\0');
    // Fills from the last byte backwards, taking the lowest 8 bits each time. For 0x0102, out[7]
    // becomes 0x02 and out[6] becomes 0x01, while the other six stay zero.
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(unix_ms & 0xFFU);
        unix_ms >>= 8U;
    }
    return out;
}

asio::awaitable<Result<void>> send_cqg_keepalive_ping(
    bounded_sink::WsSink& sink, const ozmira_shared::async::WallClock& clock) {
    bounded_sink::WsFrame ping{bounded_sink::WsFrame::Kind::ping,
                               cqg_keepalive_payload(clock.now_unix_ms())};
    co_return co_await bounded_sink::write_cqg_ws_frame_bounded(
        sink, std::move(ping), bounded_sink::CqgWriteClass::keepalive);
}

std::optional<std::uint64_t> cqg_pong_rtt_ms(std::string_view payload,
                                             const ozmira_shared::async::WallClock& clock) {
    // A payload of another length, or one whose first byte is 0x80 or above, is not taken as a
    // send time. The length check comes first because payload[0] must not be read from an empty
    // view.
    if (payload.size() != 8 || (static_cast<unsigned char>(payload[0]) & 0x80U) != 0)
        return std::nullopt;
    std::uint64_t sent = 0;
    // The cast to unsigned char matters where char is signed: a byte such as 0xFF would otherwise
    // be sign-extended and set all the higher bits of the sum.
    for (const char byte : payload) sent = (sent << 8U) | static_cast<unsigned char>(byte);
    const std::uint64_t now = clock.now_unix_ms();
    // Both values are unsigned, so without this check a clock set back by 1 ms would give a huge
    // round trip instead of none.
    if (now < sent) return std::nullopt;
    return now - sent;
}

void measure_cqg_pong(std::string_view payload, std::optional<std::string_view> subject,
                      const ozmira_shared::nats::nats_client::NatsClient& client,
                      const ozmira_shared::async::WallClock& clock) {
    if (payload.size() != 8 || (static_cast<unsigned char>(payload[0]) & 0x80U) != 0) return;
    if (!subject) return;
    const auto rtt_ms = cqg_pong_rtt_ms(payload, clock);
    if (!rtt_ms) return;
    publish_cqg_ping_stats(client, *subject, *rtt_ms);
}

void publish_cqg_ping_stats(const ozmira_shared::nats::nats_client::NatsClient& client,
                            std::string_view subject, std::uint64_t rtt_ms) {
    auto written = event_writers::serialize_ping_stats(nats_payload::WsPingStatsEvent{rtt_ms, 0});
    if (!written) {
        log_cqg_ping_warning("CQG keepalive failed to encode ping stats",
                             {{"error", written.error().text()}});
        return;
    }
    if (auto published = client.publish(subject, *written); !published) {
        log_cqg_ping_warning(
            "CQG keepalive failed to publish ping stats",
            {{"subject", std::string(subject)}, {"error", published.error().text}});
    }
}

nats_payload::ConnectionStatusEvent build_cqg_connection_status_event(
    nats_payload::ConnectionStatus status,
    std::optional<nats_payload::ConnectionReasonCode> reason_code) {
    return nats_payload::ConnectionStatusEvent{status, reason_code};
}

asio::awaitable<void> publish_cqg_final_connection_status(
    const ozmira_shared::nats::BrokerSubjectScope& scope,
    ozmira_shared::nats::nats_client::NatsClient client) {
    // The coroutine starts only when awaited, so the scope behind the reference must live until
    // then. The client is taken by value and moved on, which leaves no borrowed handle during the
    // wait.
    auto subject = ozmira_shared::nats::sys_conn_evt_subject(scope);
    if (!subject) co_return;
    auto written =
        event_writers::serialize_targeted_connection_status(build_cqg_connection_status_event(
            nats_payload::ConnectionStatus::disconnected, std::nullopt));
    if (!written) co_return;
    (void)co_await infra::messaging::publish_with_deadline(
        std::move(client), std::move(*subject), std::move(*written), kCqgFinalStatusWait);
}

}  // namespace tessaro::adapters::cqg::api::connection
