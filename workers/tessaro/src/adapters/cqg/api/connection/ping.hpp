// The keepalive of a CQG session's websocket, beside CQG's own Ping and Pong messages: every tick
// the runtime writes a websocket ping whose payload is the send time (Unix milliseconds, 8 bytes
// big-endian); a pong that echoes such a payload gives the round trip, published on sys.ping.evt
// as {rtt_ms, missed_pongs 0}. The server's websocket pings are answered by the stream itself.
// When a session's runtime ends while it is still the current one, it publishes "disconnected"
// on sys.conn.evt within 2 s.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infra/transport/bounded_sink.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace tessaro::adapters::cqg::api::connection {

namespace nats_payload = ozmira_shared::nats::nats_payload;

// How long the final connection status may hold the end of a session.
inline constexpr std::chrono::seconds kCqgFinalStatusWait{2};

// The 8-byte big-endian form of a send time.
std::string cqg_keepalive_payload(std::uint64_t unix_ms);

// Writes the websocket ping of a tick in the 1-second keepalive class; the write's WS0002 when it
// is not written.
boost::asio::awaitable<Result<void>> send_cqg_keepalive_ping(
    infra::transport::bounded_sink::WsSink& sink, const ozmira_shared::async::WallClock& clock);

// The round trip a pong's payload gives: none unless it is exactly 8 bytes with the top bit
// clear, and none when the clock reads before the send time.
std::optional<std::uint64_t> cqg_pong_rtt_ms(std::string_view payload,
                                             const ozmira_shared::async::WallClock& clock);

// Publishes the ping statistics of a pong that answers one of the session's pings; nothing
// without a subject. Never fails: what goes wrong is logged.
void measure_cqg_pong(std::string_view payload, std::optional<std::string_view> subject,
                      const ozmira_shared::nats::nats_client::NatsClient& client,
                      const ozmira_shared::async::WallClock& clock);

// {rtt_ms, missed_pongs 0} on `subject`; WARN "CQG keepalive failed to encode ping stats" or
// "CQG keepalive failed to publish ping stats".
void publish_cqg_ping_stats(const ozmira_shared::nats::nats_client::NatsClient& client,
                            std::string_view subject, std::uint64_t rtt_ms);

// The status record; its `target` is added when it is written (the worker's route, left out
// while the worker has none).
nats_payload::ConnectionStatusEvent build_cqg_connection_status_event(
    nats_payload::ConnectionStatus status,
    std::optional<nats_payload::ConnectionReasonCode> reason_code);

// {target, "disconnected"} on sys.conn.evt of the scope, waiting at most 2 s for the publication;
// nothing is logged or retried.
boost::asio::awaitable<void> publish_cqg_final_connection_status(
    const ozmira_shared::nats::BrokerSubjectScope& scope,
    ozmira_shared::nats::nats_client::NatsClient client);

}  // namespace tessaro::adapters::cqg::api::connection
