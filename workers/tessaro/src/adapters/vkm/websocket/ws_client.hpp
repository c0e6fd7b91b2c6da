// The one task that holds a session's websocket to the VKM back end. It connects (pinned TLS, or
// plain ws to a loopback host), retries for ever with a fixed delay, writes the authentication
// frame first on every connection, then hands every received frame to the router while the lane
// writer serves heartbeats and the two command lanes. Everything specific to the session reaches
// it as a hook of its configuration; it reports every change of connection state through
// `on_status` and fails every queued command whenever there is no usable connection.
//
// Every wait (connection, TLS, upgrade, writes, the reconnect delay) also ends at the shutdown
// signal: any change of it, or the loss of its sender.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "adapters/vkm/state/ws_session_state.hpp"
#include "infra/transport/bounded_sink.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"

namespace tessaro::adapters::vkm::infra::websocket {

using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::ConnectionReasonCode;
using ozmira_shared::nats::nats_payload::ConnectionStatus;
using state::websocket::VkmWsCommand;
using tessaro::infra::transport::bounded_sink::WsFrame;
using tessaro::infra::transport::bounded_sink::WsSink;
using TlsConnector = std::shared_ptr<boost::asio::ssl::context>;
using Duration = ozmira_shared::async::Clock::duration;

// The receiving sides of one session's lanes: critical (0) first, control (1) second.
struct VkmWsLaneReceivers {
    ozmira_shared::async::Receiver<VkmWsCommand> critical;
    ozmira_shared::async::Receiver<VkmWsCommand> control;
    // Shared with the senders; the writer counts a command off once it is done with it.
    state::ws_session_state::VkmWsLaneCount held;
};

// A new session's two lanes (128 and 256 commands).
std::pair<state::ws_session_state::VkmWsLaneSenders, VkmWsLaneReceivers> new_vkm_ws_lanes();

struct VkmWsClientConfig {
    std::optional<TlsConnector> tls_connector;
    std::string url;
    std::optional<std::string> initial_message;
    Duration reconnect_delay = std::chrono::seconds(5);
    Duration heartbeat_interval = std::chrono::seconds(10);
    // A connection attempt (TCP, TLS, upgrade) not done by then fails as WS0001.
    Duration connect_timeout = std::chrono::seconds(10);
    std::function<std::optional<std::string>()> auth_message_builder;
    std::function<std::string()> ping_tick;
    std::function<void()> on_connected;
    std::function<Result<void>(const WsFrame&)> router;
    std::function<void(ConnectionStatus, std::optional<ConnectionReasonCode>)> on_status;
    std::function<void(const ApiError&)> on_router_error;
    std::function<bool(const ApiError&)> is_relogin_error;
    std::function<bool(const ApiError&)> is_fatal_error;
    std::function<boost::asio::awaitable<Result<void>>()> relogin;
    std::function<boost::asio::awaitable<Result<std::optional<TlsConnector>>>()> tls_rebuild;
    std::optional<VkmWsLaneReceivers> command_receivers;
    // The session state the client withdraws and the writer checks (the worker context's); it
    // must outlive the client.
    state::ws_session_state::VkmWsSessionState* session_state = nullptr;
};

using ShutdownSignal = ozmira_shared::async::WatchReceiver<bool>;

// Runs until the shutdown signal (success), a fatal router error or a failed relogin (that error).
boost::asio::awaitable<Result<void>> run_vkm_ws_client(VkmWsClientConfig config,
                                                       ShutdownSignal shutdown);

// Withdraws the session and answers every queued command (critical lane first) with MD1002
// `reason`; never waits.
void cancel_queued_vkm_ws_commands(state::ws_session_state::VkmWsSessionState& session,
                                   VkmWsLaneReceivers* receivers, std::string_view reason);

// True when `duration` elapsed, false when the shutdown signal fired first.
boost::asio::awaitable<bool> sleep_unless_shutdown(Duration duration, ShutdownSignal& shutdown);

enum class WriteOutcome : std::uint8_t { written, cancelled };

// One bounded write (WS0002 on failure or at the limit), abandoned at the shutdown signal.
boost::asio::awaitable<Result<WriteOutcome>> write_vkm_ws_frame(WsFrame frame, Duration limit,
                                                                WsSink& sink,
                                                                ShutdownSignal& shutdown);

struct LaneWriterError {
    ApiError error;
    ConnectionReasonCode reason = ConnectionReasonCode::command_send_error;
};

inline constexpr Duration kHeartbeatWriteLimit = std::chrono::seconds(1);
inline constexpr Duration kCriticalWriteLimit = std::chrono::seconds(5);
inline constexpr Duration kControlWriteLimit = std::chrono::seconds(2);
inline constexpr std::uint8_t kCriticalStreakLimit = 16;

// Writes heartbeats and commands of one connection while the generation watch shows an
// authenticated session; success at the shutdown signal. With counted lanes it offers the session
// a direct write while it runs (see VkmWsDirectWriter): the write of a command submitted while
// nothing is queued or written, on the submitter's turn; it withdraws it, and waits for a direct
// write under way, before it returns. `keep_alive` (the sink's owner, if any) is held by the
// direct write so a write still unwinding after a cancelled writer finds its stream.
boost::asio::awaitable<Result<void, LaneWriterError>> run_vkm_ws_lane_writer(
    WsSink& sink, VkmWsLaneReceivers* receivers, std::function<std::string()> ping_tick,
    Duration heartbeat_interval, ozmira_shared::async::WatchReceiver<std::uint64_t> generation,
    ShutdownSignal shutdown, state::ws_session_state::VkmWsSessionState& session,
    std::shared_ptr<void> keep_alive = nullptr);

// The first frame as logged: the value of a top-level "token" member replaced by "********".
std::string mask_vkm_ws_token(std::string_view text);

}  // namespace tessaro::adapters::vkm::infra::websocket
