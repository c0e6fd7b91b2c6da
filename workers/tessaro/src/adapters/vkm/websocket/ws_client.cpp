#include "adapters/vkm/websocket/ws_client.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cassert>
#include <deque>
#include <limits>
#include <random>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "adapters/vkm/infra/rest/rest_client.hpp"
#include "adapters/vkm/state/websocket/ws_command_bus.hpp"
#include "infra/transport/beast_ws_sink.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/net/byte_stream.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::infra::websocket {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
using tcp = asio::ip::tcp;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::net::ByteStream;
using state::websocket::VkmWsAck;
using state::ws_session_state::VkmWsSessionState;

constexpr std::string_view kWsClientTarget = "tessaro::adapters::vkm::infra::websocket::ws_client";

void ws_client_log(logging::Level level, std::string_view message,
                   std::vector<logging::LogField> fields = {}) {
    if (!logging::log_enabled(level, kWsClientTarget)) return;
    logging::log_event(level, kWsClientTarget, message, fields);
}

std::string ws_error_text(const ApiError& error) {
    return error.error_code + ": " + error.error_msg;
}

bool ws_coin() {
    thread_local std::minstd_rand random{std::random_device{}()};
    return (random() & 1U) != 0;
}

// What one read gave.
struct WsRead {
    enum class Kind : std::uint8_t { frame, closed, error };
    Kind kind = Kind::frame;
    WsFrame frame;
    std::string error;
};

// One open websocket: a reader and the writing half (the sink). The stream supports one read and
// one write in flight at once, both on the client's strand.
class WsConnection {
public:
    virtual ~WsConnection() = default;
    virtual asio::awaitable<WsRead> read() = 0;
    virtual WsSink& sink() = 0;
};

class BeastWsConnection final : public WsConnection {
public:
    using Stream = beast::websocket::stream<ByteStream>;

    // A TLS stream keeps its context alive; a plain one has none.
    BeastWsConnection(ByteStream next, TlsConnector context)
        : context_(std::move(context)), stream_(std::move(next)), sink_(stream_) {
        stream_.read_message_max(std::size_t{64} << 20);
        // Pings and pongs of the peer reach the router too; the stream answers pings itself.
        stream_.control_callback(
            [this](beast::websocket::frame_type kind, beast::string_view body) {
                if (kind == beast::websocket::frame_type::close) return;
                WsFrame frame;
                frame.kind = kind == beast::websocket::frame_type::ping ? WsFrame::Kind::ping
                                                                        : WsFrame::Kind::pong;
                frame.payload.assign(body.data(), body.size());
                control_.push_back(std::move(frame));
            });
    }

    asio::awaitable<Result<void, std::string>> upgrade(const rest::VkmUrl& url) {
        const std::string host =
            url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
        auto [error] = co_await stream_.async_handshake(host + ":" + url.port, url.target,
                                                        asio::as_tuple(asio::use_awaitable));
        if (error) co_return Err("websocket upgrade failed: " + error.message());
        co_return Ok;
    }

    asio::awaitable<WsRead> read() override {
        if (!control_.empty()) co_return take_control();
        buffer_.clear();
        auto [error, size] =
            co_await stream_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
        (void)size;
        if (error == beast::websocket::error::closed) {
            // Control frames that arrived before the close still go first.
            if (!control_.empty()) {
                closed_ = true;
                co_return take_control();
            }
            co_return WsRead{WsRead::Kind::closed, {}, {}};
        }
        if (closed_) co_return WsRead{WsRead::Kind::closed, {}, {}};
        if (error) co_return WsRead{WsRead::Kind::error, {}, error.message()};
        if (!control_.empty()) {
            pending_ = WsFrame{stream_.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary,
                               beast::buffers_to_string(buffer_.data())};
            co_return take_control();
        }
        co_return WsRead{WsRead::Kind::frame,
                         WsFrame{stream_.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary,
                                 beast::buffers_to_string(buffer_.data())},
                         {}};
    }

    WsSink& sink() override { return sink_; }

private:
    WsRead take_control() {
        WsRead out{WsRead::Kind::frame, std::move(control_.front()), {}};
        control_.pop_front();
        if (control_.empty() && pending_) {
            control_.push_back(std::move(*pending_));
            pending_.reset();
        }
        return out;
    }

    TlsConnector context_;  // declared first: the stream built over it goes first
    Stream stream_;
    tessaro::infra::transport::bounded_sink::BeastWsSink<ByteStream> sink_;
    beast::flat_buffer buffer_;
    std::deque<WsFrame> control_;
    std::optional<WsFrame> pending_;
    bool closed_ = false;
};

// TCP, TLS and the upgrade, without a deadline of their own (the caller bounds them).
asio::awaitable<Result<std::unique_ptr<WsConnection>, std::string>> ws_connect_untimed(
    const std::string& url_text, const std::optional<TlsConnector>& connector) {
    auto url = rest::parse_vkm_url(url_text);
    if (!url) co_return Err("invalid websocket URL: " + url.error());
    if (!url_text.starts_with("ws://") && !url_text.starts_with("wss://"))
        co_return Err(std::string("invalid websocket URL: unsupported URL scheme"));
    if (!url->tls && !rest::is_loopback_host(url->host))
        co_return Err(std::string("plain ws is allowed only to a loopback host"));
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto resolved =
        co_await resolver.async_resolve(url->host, url->port, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(resolved)) co_return Err("dns error: " + std::get<0>(resolved).message());
    tcp::socket socket(executor);
    auto [connect_error, where] = co_await asio::async_connect(socket, std::get<1>(resolved),
                                                               asio::as_tuple(asio::use_awaitable));
    (void)where;
    if (connect_error) co_return Err("connect failed: " + connect_error.message());
    socket.set_option(tcp::no_delay(true));

    if (!url->tls) {
        auto connection =
            std::make_unique<BeastWsConnection>(ByteStream::plain(std::move(socket)), nullptr);
        auto upgraded = co_await connection->upgrade(*url);
        if (!upgraded) co_return Err(upgraded.error());
        co_return std::unique_ptr<WsConnection>(std::move(connection));
    }

    TlsConnector context;
    if (connector) {
        context = *connector;
    } else {
        auto made = rest::make_vkm_tls_context(rest::VkmTrust::system_roots, {});
        if (!made) co_return Err("TLS setup failed: " + made.error());
        context = *made;
    }
    auto tls = ByteStream::tls(std::move(socket), *context);
    ::tessaro::infra::transport::name_tls_peer(tls.tls_handle(), url->host, true);
    auto [handshake_error] = co_await tls.async_handshake(asio::ssl::stream_base::client,
                                                          asio::as_tuple(asio::use_awaitable));
    if (handshake_error) co_return Err("TLS handshake failed: " + handshake_error.message());
    auto connection = std::make_unique<BeastWsConnection>(std::move(tls), std::move(context));
    auto upgraded = co_await connection->upgrade(*url);
    if (!upgraded) co_return Err(upgraded.error());
    co_return std::unique_ptr<WsConnection>(std::move(connection));
}

ApiError ws_connect_error(std::string detail) {
    auto error = api_error_from_code("WS0001").with_field("detail", detail);
    ozmira_shared::error::log_api_error(error);
    return error;
}

ApiError ws_writer_error(std::string_view message) {
    return api_error_from_code("WS0002").with_message(message);
}

// A connection, or WS0001; none when the shutdown signal fired first.
asio::awaitable<std::optional<Result<std::unique_ptr<WsConnection>>>> ws_connect(
    const VkmWsClientConfig& config, ShutdownSignal& shutdown) {
    auto attempt = [&config]()
        -> asio::awaitable<
            Result<Result<std::unique_ptr<WsConnection>, std::string>, async::Elapsed>> {
        auto connect = ws_connect_untimed(config.url, config.tls_connector);
        auto bounded = co_await async::timeout(config.connect_timeout, std::move(connect));
        co_return bounded;
    };
    auto which = co_await async::select(shutdown.changed(), attempt());
    if (which.index() == 0) co_return std::nullopt;
    auto outcome = std::get<1>(std::move(which));
    if (!outcome)
        co_return Result<std::unique_ptr<WsConnection>>(Err(ws_connect_error("connect timed out")));
    if (!*outcome)
        co_return Result<std::unique_ptr<WsConnection>>(Err(ws_connect_error(outcome->error())));
    co_return Result<std::unique_ptr<WsConnection>>(std::move(**outcome));
}

// Waits without end (cancellable): the branch of a lane that may not be served now.
asio::awaitable<std::optional<VkmWsCommand>> ws_lane_recv(async::Receiver<VkmWsCommand>* lane,
                                                          bool eligible) {
    if (!eligible || lane == nullptr) {
        async::Notify never;
        co_await never.notified();
        co_return std::nullopt;
    }
    auto command = co_await lane->recv();
    co_return command;
}

void ws_answer(VkmWsCommand& command, Result<void> answer) {
    if (command.ack) (void)command.ack.send(std::move(answer));
}

// Counts a command taken from a lane off once the writer is done with it, however that ends.
class VkmWsHeldCommand {
public:
    explicit VkmWsHeldCommand(const state::ws_session_state::VkmWsLaneCount& held) : held_(held) {}
    VkmWsHeldCommand(const VkmWsHeldCommand&) = delete;
    VkmWsHeldCommand& operator=(const VkmWsHeldCommand&) = delete;
    ~VkmWsHeldCommand() {
        if (held_) held_->fetch_sub(1, std::memory_order_acq_rel);
    }

private:
    const state::ws_session_state::VkmWsLaneCount& held_;
};

// The lane writer's direct write (see VkmWsDirectWriter). Apart from the lane count, everything
// here is used on the writer's strand only, so the writer and the direct writes take turns there.
class VkmWsLaneDirectWrite final : public state::websocket::VkmWsDirectWriter {
public:
    VkmWsLaneDirectWrite(asio::any_io_executor strand, WsSink& sink, VkmWsSessionState& session,
                         state::ws_session_state::VkmWsLaneCount held, ShutdownSignal shutdown,
                         std::shared_ptr<void> keep_alive)
        : strand_(std::move(strand)),
          sink_(sink),
          session_(session),
          held_(std::move(held)),
          shutdown_(std::move(shutdown)),
          keep_alive_(std::move(keep_alive)) {}

    asio::any_io_executor executor() const override { return strand_; }

    asio::awaitable<std::optional<VkmWsAck>> write_now(
        std::uint8_t lane, std::string& text, async::Clock::time_point deadline,
        std::optional<std::uint64_t> generation) override;

    bool writing() const { return writing_; }
    // Set while the lane writer writes a frame of its own.
    void set_writer_busy(bool busy) { writer_busy_ = busy; }
    // No direct write starts after this.
    void close() { closed_ = true; }
    // Ends once no direct write is under way.
    asio::awaitable<void> until_idle() {
        while (writing_) co_await done_.notified();
    }
    // Woken when a direct write failed; the failure is taken once.
    async::Notify& failed() { return failed_; }
    std::optional<ApiError> take_failure() { return std::exchange(failure_, std::nullopt); }

private:
    asio::any_io_executor strand_;
    WsSink& sink_;
    VkmWsSessionState& session_;
    state::ws_session_state::VkmWsLaneCount held_;
    ShutdownSignal shutdown_;
    std::shared_ptr<void> keep_alive_;
    bool closed_ = false;
    bool writing_ = false;
    bool writer_busy_ = false;
    async::Notify done_;
    async::Notify failed_;
    std::optional<ApiError> failure_;
};

asio::awaitable<std::optional<VkmWsAck>> VkmWsLaneDirectWrite::write_now(
    std::uint8_t lane, std::string& text, async::Clock::time_point deadline,
    std::optional<std::uint64_t> generation) {
    // Anything queued or taken (counted until the writer is done with it) goes first, and the
    // socket takes one write at a time.
    if (closed_ || writing_ || writer_busy_ || held_->load(std::memory_order_acquire) != 0)
        co_return std::nullopt;
    if (shutdown_.has_changed() || shutdown_.is_closed()) co_return std::nullopt;
    // Not authenticated, or another session than the command's: the lane gives the refusal.
    const auto session = session_.read();
    if (!session.authenticated) co_return std::nullopt;
    if (generation && session.generation != *generation) co_return std::nullopt;
    const bool critical = lane == state::websocket::kCriticalLane;
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    const VkmWsCommand timing{{}, {}, deadline, 0};
    auto limit = state::websocket::ws_command_write_deadline_error(
        timing, critical ? kCriticalWriteLimit : kControlWriteLimit, clock.now());
    if (!limit) co_return VkmWsAck(Err(std::move(limit).error()));
    if (logging::log_enabled(logging::Level::Debug, kWsClientTarget))
        ws_client_log(
            logging::Level::Debug,
            critical ? "sending critical websocket command" : "sending control websocket command",
            {{"payload", text}});
    // Named, not a temporary of the awaited call: g++ 12 destroys such a temporary twice.
    WsFrame frame{WsFrame::Kind::text, std::move(text)};
    writing_ = true;
    auto written = co_await write_vkm_ws_frame(std::move(frame), *limit, sink_, shutdown_);
    writing_ = false;
    done_.notify_waiters();
    if (!written) {
        failure_ = written.error();
        failed_.notify_one();
        co_return VkmWsAck(Err(std::move(written).error()));
    }
    if (*written == WriteOutcome::cancelled)
        co_return VkmWsAck(
            Err(ws_writer_error(critical ? "critical websocket command cancelled during shutdown"
                                         : "control websocket command cancelled during shutdown")));
    co_return VkmWsAck(Ok);
}

// Waits without end (cancellable) unless a direct write fails.
asio::awaitable<void> ws_direct_write_failed(VkmWsLaneDirectWrite* direct) {
    if (direct == nullptr) {
        async::Notify never;
        co_await never.notified();
        co_return;
    }
    co_await direct->failed().notified();
}

// What ended a connection.
struct WsOutcome {
    enum class Kind : std::uint8_t { shutdown, report, relogin, fatal };
    Kind kind = Kind::shutdown;
    ConnectionStatus status = ConnectionStatus::failed;
    ConnectionReasonCode reason = ConnectionReasonCode::receive_error;
    std::optional<ApiError> error;
};

// Reads frames and routes them until something ends the connection. Each branch of the
// connection loop closes the socket as it ends, so that the others' reads and writes end at once
// (a TLS stream's do not all give up on cancellation).
asio::awaitable<WsOutcome> ws_read_loop_inner(WsConnection& connection,
                                              const VkmWsClientConfig& config);

asio::awaitable<WsOutcome> ws_read_loop(WsConnection& connection, const VkmWsClientConfig& config) {
    auto outcome = co_await ws_read_loop_inner(connection, config);
    connection.sink().close();
    co_return outcome;
}

asio::awaitable<WsOutcome> ws_read_loop_inner(WsConnection& connection,
                                              const VkmWsClientConfig& config) {
    for (;;) {
        auto read = co_await connection.read();
        if (read.kind != WsRead::Kind::frame && connection.sink().is_closed()) {
            // The writer or the shutdown closed the socket under this read: theirs is the
            // outcome, and it is on its way.
            async::Notify never;
            co_await never.notified();
        }
        if (read.kind == WsRead::Kind::closed) {
            ws_client_log(logging::Level::Info, "websocket stream closed by peer");
            co_return WsOutcome{WsOutcome::Kind::report, ConnectionStatus::disconnected,
                                ConnectionReasonCode::peer_closed, std::nullopt};
        }
        if (read.kind == WsRead::Kind::error) {
            ws_client_log(logging::Level::Warn, "websocket receive failed",
                          {{"error", read.error}});
            co_return WsOutcome{WsOutcome::Kind::report, ConnectionStatus::failed,
                                ConnectionReasonCode::receive_error, std::nullopt};
        }
        if (!config.router) {
            ws_client_log(logging::Level::Debug, "received websocket message",
                          {{"message", read.frame.payload}});
            continue;
        }
        auto routed = config.router(read.frame);
        if (routed) continue;
        ApiError error = std::move(routed).error();
        ws_client_log(logging::Level::Warn, "websocket router returned error",
                      {{"error", ws_error_text(error)}, {"msg", read.frame.payload}});
        if (config.is_relogin_error && config.is_relogin_error(error))
            co_return WsOutcome{WsOutcome::Kind::relogin, ConnectionStatus::failed,
                                ConnectionReasonCode::auth_failed, std::move(error)};
        if (config.is_fatal_error && config.is_fatal_error(error))
            co_return WsOutcome{WsOutcome::Kind::fatal, ConnectionStatus::failed,
                                ConnectionReasonCode::auth_failed, std::move(error)};
        if (config.on_router_error) config.on_router_error(error);
    }
}

asio::awaitable<WsOutcome> ws_writer_branch(std::shared_ptr<WsConnection> owner,
                                            const VkmWsClientConfig& config,
                                            VkmWsLaneReceivers* receivers, ShutdownSignal shutdown,
                                            VkmWsSessionState& session) {
    WsConnection& connection = *owner;
    auto written = co_await run_vkm_ws_lane_writer(connection.sink(), receivers, config.ping_tick,
                                                   config.heartbeat_interval, session.subscribe(),
                                                   std::move(shutdown), session, owner);
    connection.sink().close();
    if (written) co_return WsOutcome{};
    ws_client_log(logging::Level::Warn, "websocket writer failed",
                  {{"error", ws_error_text(written.error().error)}});
    co_return WsOutcome{WsOutcome::Kind::report, ConnectionStatus::failed, written.error().reason,
                        std::nullopt};
}

asio::awaitable<WsOutcome> ws_shutdown_branch(WsConnection& connection, ShutdownSignal& shutdown) {
    (void)co_await shutdown.changed();
    connection.sink().close();
    co_return WsOutcome{};
}

// The connection loop: the first of shutdown, the writer's end and the reader's end, started in a
// random order each time so that none is preferred.
asio::awaitable<WsOutcome> ws_connection_loop(const std::shared_ptr<WsConnection>& owner,
                                              const VkmWsClientConfig& config,
                                              VkmWsLaneReceivers* lanes, ShutdownSignal& shutdown,
                                              VkmWsSessionState& session) {
    WsConnection& connection = *owner;
    if (ws_coin()) {
        auto which =
            co_await async::select(ws_shutdown_branch(connection, shutdown),
                                   ws_writer_branch(owner, config, lanes, shutdown, session),
                                   ws_read_loop(connection, config));
        co_return std::visit([](auto& outcome) { return std::move(outcome); }, which);
    }
    auto which = co_await async::select(ws_read_loop(connection, config),
                                        ws_writer_branch(owner, config, lanes, shutdown, session),
                                        ws_shutdown_branch(connection, shutdown));
    co_return std::visit([](auto& outcome) { return std::move(outcome); }, which);
}

void ws_report(const VkmWsClientConfig& config, ConnectionStatus status,
               std::optional<ConnectionReasonCode> reason) {
    if (config.on_status) config.on_status(status, reason);
}

std::uint32_t ws_next_attempt(std::uint32_t attempt) {
    return attempt == std::numeric_limits<std::uint32_t>::max() ? attempt : attempt + 1;
}

}  // namespace

std::pair<state::ws_session_state::VkmWsLaneSenders, VkmWsLaneReceivers> new_vkm_ws_lanes() {
    auto critical = async::bounded<VkmWsCommand>(state::websocket::kCriticalLaneCapacity);
    auto control = async::bounded<VkmWsCommand>(state::websocket::kControlLaneCapacity);
    auto held = std::make_shared<std::atomic<std::size_t>>(0);
    return {state::ws_session_state::VkmWsLaneSenders{std::move(critical.first),
                                                      std::move(control.first), held},
            VkmWsLaneReceivers{std::move(critical.second), std::move(control.second), held}};
}

void cancel_queued_vkm_ws_commands(VkmWsSessionState& session, VkmWsLaneReceivers* receivers,
                                   std::string_view reason) {
    if (receivers == nullptr) return;
    session.set(false);
    const ApiError error = state::websocket::ws_command_error(reason);
    for (auto* lane : {&receivers->critical, &receivers->control}) {
        while (auto command = lane->try_recv()) {
            const VkmWsHeldCommand held(receivers->held);
            ws_answer(*command, Err(error));
        }
    }
}

asio::awaitable<bool> sleep_unless_shutdown(Duration duration, ShutdownSignal& shutdown) {
    if (ws_coin()) {
        auto which = co_await async::select(async::sleep_for(duration), shutdown.changed());
        co_return which.index() == 0;
    }
    auto which = co_await async::select(shutdown.changed(), async::sleep_for(duration));
    co_return which.index() == 1;
}

asio::awaitable<Result<WriteOutcome>> write_vkm_ws_frame(WsFrame frame, Duration limit,
                                                         WsSink& sink, ShutdownSignal& shutdown) {
    auto written = co_await tessaro::infra::transport::bounded_sink::write_ws_frame_or_shutdown(
        sink, std::move(frame), limit, "WS0002", shutdown);
    if (!written) co_return Err(std::move(written).error());
    co_return *written == tessaro::infra::transport::bounded_sink::WriteOutcome::Written
        ? WriteOutcome::written
        : WriteOutcome::cancelled;
}

namespace {

asio::awaitable<Result<void, LaneWriterError>> ws_lane_writer_loop(
    WsSink& sink, VkmWsLaneReceivers* receivers, std::function<std::string()> ping_tick,
    Duration heartbeat_interval, async::WatchReceiver<std::uint64_t> generation,
    ShutdownSignal shutdown, VkmWsSessionState& session, VkmWsLaneDirectWrite* direct) {
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    auto next_heartbeat = clock.now() + heartbeat_interval;
    std::uint8_t streak = 0;
    const auto closed_watch = [] {
        return LaneWriterError{ws_writer_error("websocket session state channel closed"),
                               ConnectionReasonCode::command_send_error};
    };
    for (;;) {
        const std::uint64_t current = *generation.borrow_and_update();
        if (current == 0) {
            // Idle: nothing is taken or written until the session is authenticated.
            auto which = co_await async::select(shutdown.changed(), generation.changed());
            if (which.index() == 0) co_return Ok;
            if (!std::get<1>(which)) co_return Err(closed_watch());
            continue;
        }
        if (receivers == nullptr && clock.now() < next_heartbeat) {
            // Without lanes only heartbeats are written; they keep their schedule.
            auto which = co_await async::select(shutdown.changed(), generation.changed(),
                                                async::sleep_until(next_heartbeat));
            if (which.index() == 0) co_return Ok;
            if (which.index() == 1 && !std::get<1>(which)) co_return Err(closed_watch());
            continue;
        }
        if (clock.now() >= next_heartbeat) {
            streak = 0;
            WsFrame frame;
            if (ping_tick) {
                frame.payload = ping_tick();
            } else {
                frame.kind = WsFrame::Kind::ping;
            }
            if (direct != nullptr) {
                direct->set_writer_busy(true);
                co_await direct->until_idle();
            }
            auto written =
                co_await write_vkm_ws_frame(std::move(frame), kHeartbeatWriteLimit, sink, shutdown);
            if (direct != nullptr) direct->set_writer_busy(false);
            if (!written)
                co_return Err(LaneWriterError{std::move(written).error(),
                                              ConnectionReasonCode::ping_send_error});
            if (*written == WriteOutcome::cancelled) co_return Ok;
            next_heartbeat = clock.now() + heartbeat_interval;
            continue;
        }
        // What a wait below would find ready at once, in the wait's order, taken without one:
        // a command queued while the previous one was written costs no race.
        if (shutdown.has_changed() || shutdown.is_closed()) co_return Ok;
        if (generation.has_changed()) continue;
        if (generation.is_closed()) co_return Err(closed_watch());
        const bool control_waiting = receivers->control.len() > 0;
        const bool critical_waiting = receivers->critical.len() > 0;
        bool critical = true;
        std::optional<VkmWsCommand> taken;
        if (control_waiting && (streak >= kCriticalStreakLimit || !critical_waiting)) {
            if (auto queued = receivers->control.try_recv()) {
                critical = false;
                taken = std::move(*queued);
            }
        } else if (critical_waiting) {
            if (auto queued = receivers->critical.try_recv()) taken = std::move(*queued);
        }
        if (!taken) {
            const bool critical_eligible = !(control_waiting && streak >= kCriticalStreakLimit);
            const bool control_eligible = !(critical_waiting && streak < kCriticalStreakLimit);
            auto which = co_await async::select(
                shutdown.changed(), generation.changed(), clock.wait_until(next_heartbeat),
                ws_lane_recv(&receivers->critical, critical_eligible),
                ws_lane_recv(&receivers->control, control_eligible),
                ws_direct_write_failed(direct));
            if (which.index() == 0) co_return Ok;
            if (which.index() == 5) {
                auto failure = direct->take_failure();
                if (!failure) continue;
                co_return Err(
                    LaneWriterError{std::move(*failure), ConnectionReasonCode::command_send_error});
            }
            if (which.index() == 1) {
                if (!std::get<1>(which)) co_return Err(closed_watch());
                continue;
            }
            if (which.index() == 2) {
                // The heartbeat wait answers its cancellation rather than throwing (it loses to
                // every command); it ends with a value unreached only when the writer itself is
                // being cancelled.
                if (!std::get<2>(which)) async::detail::throw_cancelled();
                continue;
            }
            critical = which.index() == 3;
            taken = critical ? std::get<3>(std::move(which)) : std::get<4>(std::move(which));
            if (!taken)
                co_return Err(LaneWriterError{
                    ws_writer_error(critical ? "critical websocket command channel closed"
                                             : "control websocket command channel closed"),
                    ConnectionReasonCode::command_send_error});
        }
        VkmWsCommand command = std::move(*taken);
        const VkmWsHeldCommand held(receivers->held);
        if (auto current_ok = session.check_command(command); !current_ok) {
            ws_answer(command, Err(std::move(current_ok).error()));
            continue;
        }
        auto limit = state::websocket::ws_command_write_deadline_error(
            command, critical ? kCriticalWriteLimit : kControlWriteLimit, clock.now());
        if (!limit) {
            ws_answer(command, Err(std::move(limit).error()));
            continue;
        }
        if (critical) {
            if (streak < std::numeric_limits<std::uint8_t>::max()) ++streak;
        } else {
            streak = 0;
        }
        ws_client_log(
            logging::Level::Debug,
            critical ? "sending critical websocket command" : "sending control websocket command",
            {{"payload", command.text}});
        WsFrame frame{WsFrame::Kind::text, command.text};
        if (direct != nullptr) {
            direct->set_writer_busy(true);
            co_await direct->until_idle();
        }
        auto written = co_await write_vkm_ws_frame(std::move(frame), *limit, sink, shutdown);
        if (direct != nullptr) direct->set_writer_busy(false);
        if (!written) {
            ws_answer(command, Err(written.error()));
            co_return Err(LaneWriterError{std::move(written).error(),
                                          ConnectionReasonCode::command_send_error});
        }
        if (*written == WriteOutcome::cancelled) {
            ws_answer(command,
                      Err(ws_writer_error(
                          critical ? "critical websocket command cancelled during shutdown"
                                   : "control websocket command cancelled during shutdown")));
            co_return Ok;
        }
        ws_answer(command, Ok);
    }
}

// Withdraws the direct write however the writer ends, its cancellation included.
class VkmWsDirectWriteOffer {
public:
    VkmWsDirectWriteOffer(VkmWsSessionState& session, std::shared_ptr<VkmWsLaneDirectWrite> direct)
        : session_(session), direct_(std::move(direct)) {
        if (direct_) session_.offer_direct_writer(direct_);
    }
    VkmWsDirectWriteOffer(const VkmWsDirectWriteOffer&) = delete;
    VkmWsDirectWriteOffer& operator=(const VkmWsDirectWriteOffer&) = delete;
    ~VkmWsDirectWriteOffer() { withdraw(); }

    void withdraw() {
        if (!direct_) return;
        direct_->close();
        session_.withdraw_direct_writer(direct_.get());
    }
    VkmWsLaneDirectWrite* get() const { return direct_.get(); }

private:
    VkmWsSessionState& session_;
    std::shared_ptr<VkmWsLaneDirectWrite> direct_;
};

}  // namespace

asio::awaitable<Result<void, LaneWriterError>> run_vkm_ws_lane_writer(
    WsSink& sink, VkmWsLaneReceivers* receivers, std::function<std::string()> ping_tick,
    Duration heartbeat_interval, async::WatchReceiver<std::uint64_t> generation,
    ShutdownSignal shutdown, VkmWsSessionState& session, std::shared_ptr<void> keep_alive) {
    std::shared_ptr<VkmWsLaneDirectWrite> direct;
    if (receivers != nullptr && receivers->held)
        direct = std::make_shared<VkmWsLaneDirectWrite>(co_await asio::this_coro::executor, sink,
                                                        session, receivers->held, shutdown,
                                                        std::move(keep_alive));
    VkmWsDirectWriteOffer offer(session, direct);
    auto result = co_await ws_lane_writer_loop(sink, receivers, std::move(ping_tick),
                                               heartbeat_interval, std::move(generation),
                                               std::move(shutdown), session, direct.get());
    offer.withdraw();
    if (direct && direct->writing()) {
        // A direct write still under way ends at once on a closed sink.
        sink.close();
        co_await direct->until_idle();
    }
    co_return result;
}

std::string mask_vkm_ws_token(std::string_view text) {
    auto parsed = ozmira_shared::codec::parse_value(text);
    if (!parsed || !parsed->is_object()) return std::string(text);
    auto* token = parsed->find("token");
    if (token == nullptr) return std::string(text);
    *token = ozmira_shared::codec::Value("********");
    return ozmira_shared::codec::value_text(*parsed);
}

asio::awaitable<Result<void>> run_vkm_ws_client(VkmWsClientConfig config, ShutdownSignal shutdown) {
    assert(config.session_state != nullptr);
    VkmWsSessionState& session = *config.session_state;
    auto receivers = std::move(config.command_receivers);
    config.command_receivers.reset();
    VkmWsLaneReceivers* lanes = receivers ? &*receivers : nullptr;
    std::uint32_t attempt = 0;
    for (;;) {
        cancel_queued_vkm_ws_commands(session, lanes,
                                      "websocket session is not authenticated; queued command was "
                                      "cancelled");
        ws_report(config,
                  attempt == 0 ? ConnectionStatus::connecting : ConnectionStatus::reconnecting,
                  std::nullopt);
        auto connected = co_await ws_connect(config, shutdown);
        if (!connected) co_return Ok;
        if (!*connected) {
            if (!config.tls_connector && config.tls_rebuild) {
                auto rebuild = config.tls_rebuild;
                auto rebuilt = co_await rebuild();
                if (rebuilt && *rebuilt) {
                    config.tls_connector = std::move(**rebuilt);
                    ws_client_log(logging::Level::Info,
                                  "websocket connect failed; recovered pinned TLS connector");
                    continue;
                }
                if (!rebuilt)
                    ws_client_log(logging::Level::Warn, "websocket TLS recovery failed",
                                  {{"error", ws_error_text(rebuilt.error())}});
            }
            attempt = ws_next_attempt(attempt);
            ws_report(config, ConnectionStatus::failed, ConnectionReasonCode::connect_error);
            ws_client_log(logging::Level::Warn, "websocket connect failed; retrying",
                          {{"attempt", std::to_string(attempt)},
                           {"error", ws_error_text(connected->error())}});
            const bool elapsed = co_await sleep_unless_shutdown(config.reconnect_delay, shutdown);
            if (!elapsed) co_return Ok;
            continue;
        }
        // Shared with a direct write of the lane writer, which may unwind after the writer.
        std::shared_ptr<WsConnection> connection = std::move(**connected);
        ws_client_log(logging::Level::Info, "websocket connected to " + config.url);
        attempt = 0;
        if (config.on_connected) config.on_connected();
        std::optional<std::string> first;
        if (config.auth_message_builder) first = config.auth_message_builder();
        if (!first) first = config.initial_message;
        if (first) {
            ws_client_log(logging::Level::Info, "sending websocket initial text message",
                          {{"text", mask_vkm_ws_token(*first)}});
            WsFrame frame{WsFrame::Kind::text, std::move(*first)};
            auto written = co_await write_vkm_ws_frame(std::move(frame), kCriticalWriteLimit,
                                                       connection->sink(), shutdown);
            if (!written) {
                ws_client_log(logging::Level::Warn, "websocket initial authentication write failed",
                              {{"error", ws_error_text(written.error())}});
                ws_report(config, ConnectionStatus::failed,
                          ConnectionReasonCode::initial_send_error);
                cancel_queued_vkm_ws_commands(
                    session, lanes,
                    "websocket initial authentication write failed; queued command was cancelled");
                attempt = ws_next_attempt(attempt);
                connection.reset();
                const bool elapsed =
                    co_await sleep_unless_shutdown(config.reconnect_delay, shutdown);
                if (!elapsed) co_return Ok;
                continue;
            }
            if (*written == WriteOutcome::cancelled) {
                cancel_queued_vkm_ws_commands(session, lanes,
                                              "websocket shutdown cancelled queued command");
                co_return Ok;
            }
            ws_client_log(logging::Level::Debug,
                          "websocket initial text message sent successfully");
        }
        auto outcome = co_await ws_connection_loop(connection, config, lanes, shutdown, session);
        connection.reset();
        cancel_queued_vkm_ws_commands(session, lanes,
                                      "websocket session ended; queued command was cancelled");
        switch (outcome.kind) {
            case WsOutcome::Kind::shutdown:
                ws_report(config, ConnectionStatus::disconnected,
                          ConnectionReasonCode::local_shutdown);
                co_return Ok;
            case WsOutcome::Kind::fatal:
                co_return Err(std::move(*outcome.error));
            case WsOutcome::Kind::relogin:
                if (!config.relogin) {
                    ws_report(config, ConnectionStatus::failed, ConnectionReasonCode::auth_failed);
                    co_return Err(std::move(*outcome.error));
                }
                {
                    auto relogin = config.relogin;
                    auto relogged = co_await relogin();
                    if (!relogged) {
                        ws_report(config, ConnectionStatus::failed,
                                  ConnectionReasonCode::auth_failed);
                        co_return Err(std::move(relogged).error());
                    }
                }
                ws_report(config, ConnectionStatus::reconnecting,
                          ConnectionReasonCode::auth_failed);
                break;
            case WsOutcome::Kind::report:
                ws_report(config, outcome.status, outcome.reason);
                break;
        }
        attempt = ws_next_attempt(attempt);
        const bool elapsed = co_await sleep_unless_shutdown(config.reconnect_delay, shutdown);
        if (!elapsed) co_return Ok;
    }
}

}  // namespace tessaro::adapters::vkm::infra::websocket
