/*
 * Performs a complete CQG login: it opens the websocket, logs on, fetches the accounts, subscribes
 * to trades, starts the session runtime and restores market data. Until the runtime is launched
 * this coroutine owns the connection and reads the socket itself; the launch then moves the
 * connection into the runtime task. The failure handling changes along the way: early errors
 * simply return, a failed activation cancels and joins the task, and a failed restore stops the
 * runtime by its generation. Only after the restore is the task detached and the token, account
 * numbers and round trip returned.
 */
#include "adapters/cqg/services/session/cqg_connect.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/services/session/cqg_accounts.hpp"
#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "infra/transport/peer_address.hpp"
#include "infra/transport/ws_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace bounded_sink = infra::transport::bounded_sink;
namespace ws_client = infra::transport::ws_client;
namespace logging = ozmira_shared::utils::logging;
using api::connection::cqg_quoted_username;
using bounded_sink::WsFrame;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::api_error_with_detail;
using ws_client::WsClientConnection;

constexpr std::string_view kConnectTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service";

// The extra fields are taken by value so that they can be moved behind the two that each line
// carries.
void log_cqg_connect_line(std::string_view message, std::string_view broker_instance,
                          std::string_view username, std::vector<logging::LogField> extra = {}) {
    if (!logging::log_enabled(logging::Level::Info, kConnectTarget)) return;
    std::vector<logging::LogField> fields = {{"broker_instance", std::string(broker_instance)},
                                             {"username", cqg_quoted_username(username)}};
    for (auto& field : extra) fields.push_back(std::move(field));
    logging::log_event(logging::Level::Info, kConnectTarget, message, fields);
}

ApiError cqg_connect_failure(std::string_view message) {
    return api_error_from_code("AU0110").with_message(message);
}

// The bytes are copied into the frame, so the encoding buffer can go away while the frame is being
// written.
WsFrame cqg_binary_frame(const std::vector<std::byte>& bytes) {
    return WsFrame{WsFrame::Kind::binary,
                   std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// Steps 2 to 5: the URL, the plain-ws rule and the bounded connect.
asio::awaitable<Result<std::unique_ptr<WsClientConnection>>> open_cqg_websocket(
    const NetworkEndpoint& endpoint, std::string_view broker_instance, std::string_view username) {
    const std::string url = build_cqg_websocket_url(endpoint);
    log_cqg_connect_line("CQG WebAPI connect start", broker_instance, username,
                         {{"ws_url", cqg_quoted_username(url)}});
    // The logon carries the password: in clear only to this machine.
    if (auto parsed = ws_client::parse_ws_url(url);
        parsed && !parsed->tls && !infra::transport::is_loopback_host(parsed->host)) {
        // Reached only when the URL parses, has no TLS and names a host that is not loopback. A
        // URL that does not parse is not refused here but passed on to connect_ws_client. The test
        // must stay ahead of the connect, so that no socket is opened for a refused address.
        co_return Err(
            api_error_with_detail("WS0001", "plain ws:// is allowed only to a loopback address"));
    }
    auto connected = co_await async::timeout(kCqgConnectWait, ws_client::connect_ws_client(url));
    // The outer layer is empty when the time ran out, the inner one holds the error of the connect
    // itself. Both end with the same code and differ in their detail.
    if (!connected) co_return Err(api_error_with_detail("WS0001", "timed out"));
    if (!*connected) co_return Err(api_error_with_detail("WS0001", connected->error()));
    log_cqg_connect_line("CQG WebAPI socket connected", broker_instance, username,
                         {{"ws_url", cqg_quoted_username(url)}});
    co_return std::move(**connected);
}

// Writes a present 42 as Some(42) and an absent value as None, so the log tells a missing round
// trip from one of 0.
std::string cqg_optional_number(std::optional<std::int64_t> value) {
    return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

// What the logon gave: the token, the base time and the RTT of the last ping answered meanwhile.
struct CqgLogonOutcome {
    std::string token;
    // Stays empty when the logon result has a blank base time.
    std::optional<std::int64_t> base_time_ms;
    // Stays empty when no ping with a measurable round trip came before the logon result;
    // cqg_login_rtt_ms then falls back to the time since sending.
    std::optional<std::int64_t> keepalive_rtt_ms;
};

// Step 8: frame by frame until the logon result, a failure or the end.
asio::awaitable<Result<CqgLogonOutcome>> await_cqg_logon_result(WsClientConnection& connection,
                                                                const AuthLoginRequest& request,
                                                                std::string_view broker_instance,
                                                                const async::WallClock& clock) {
    // Declared outside the loop because the pings and the logon result usually come in different
    // frames.
    std::optional<std::int64_t> keepalive_rtt_ms;
    for (;;) {
        // No limit is set on a single read. The time limit lies around this whole coroutine, in
        // log_on_cqg, so pings cannot extend it.
        auto read = co_await connection.read_frame();
        if (!read) co_return Err(api_error_with_detail("WS0002", read.error()));
        // An empty optional means that the stream ended before a logon result came.
        if (!*read) co_return Err(cqg_logon_result_missing());
        WsFrame& frame = **read;
        using Kind = WsFrame::Kind;
        if (frame.kind == Kind::text || frame.kind == Kind::pong) continue;
        if (frame.kind == Kind::ping) {
            // Answering at the websocket level is separate from the CQG ping further down, which
            // travels inside a binary message and needs its own reply. The payload is echoed and
            // moved out, so the frame is finished with here.
            WsFrame pong{Kind::pong, std::move(frame.payload)};
            auto sent = co_await bounded_sink::write_cqg_ws_frame_bounded(
                connection.sink(), std::move(pong), bounded_sink::CqgWriteClass::keepalive);
            if (!sent) co_return Err(std::move(sent).error());
            continue;
        }
        if (frame.kind == Kind::close) {
            co_return Err(cqg_logon_websocket_closed(
                frame.payload.empty() ? std::string("CQG WebAPI closed the connection during logon")
                                      : cqg_server_text(frame.payload)));
        }
        // The span only points at the frame's payload, so the frame has to stay in place until
        // decoding is done.
        const auto* bytes = reinterpret_cast<const std::byte*>(frame.payload.data());
        auto decoded = webapi::decode_cqg_server_msg(std::span(bytes, frame.payload.size()));
        if (!decoded) co_return Err(api_error_with_detail("AU0108", decoded.error().render()));
        webapi::ServerMsg& message = *decoded;
        if (message.ping) {
            // The ping is answered first; the rest of the same message is then read as if it had
            // come alone, so a logon result travelling with a ping is not lost.
            webapi::Ping ping = *message.ping;
            // Measured before the reply goes out, as the ping is moved into send_cqg_pong.
            const auto rtt_ms = api::connection::cqg_ping_rtt_ms(ping.ping_utc_time, clock);
            // A ping whose round trip cannot be computed does not erase an earlier value: after 35
            // and then none, 35 is kept.
            if (rtt_ms) keepalive_rtt_ms = rtt_ms;
            auto pong =
                co_await api::connection::send_cqg_pong(std::move(ping), connection.sink(), clock);
            if (!pong) co_return Err(std::move(pong).error());
            log_cqg_connect_line("CQG ping received; pong sent", broker_instance, request.username,
                                 {{"rtt_ms", cqg_optional_number(rtt_ms)}});
        }
        // The logon result is looked at before the user messages, so a message with both is
        // decided by the result code, and a successful logon is not turned into an error by an
        // accompanying text.
        if (message.logon_result) {
            const webapi::LogonResult& result = *message.logon_result;
            // Any code other than 0 is a refusal. The server's text is passed on when it is
            // present and not empty, otherwise the general logon failure is returned.
            if (result.result_code != 0) {
                if (result.text_message && !result.text_message->empty())
                    co_return Err(cqg_connect_failure(cqg_server_text(*result.text_message)));
                co_return Err(cqg_logon_failed());
            }
            CqgLogonOutcome outcome;
            // Without a session token one is made from the user name: trader1 gives cqg:trader1.
            outcome.token =
                result.session_token ? *result.session_token : "cqg:" + request.username;
            if (!ozmira_shared::utils::white_space::trim_white_space(result.base_time).empty())
                outcome.base_time_ms = parse_cqg_base_time(result.base_time);
            outcome.keepalive_rtt_ms = keepalive_rtt_ms;
            co_return outcome;
        }
        // A user message that comes before the logon result is taken as a refusal and its first
        // text becomes the error. Messages with neither are skipped and the loop reads on.
        if (!message.user_messages.empty())
            co_return Err(cqg_connect_failure(cqg_server_text(message.user_messages.front().text)));
    }
}

// Steps 6 to 8.
asio::awaitable<Result<CqgLogonOutcome>> log_on_cqg(WsClientConnection& connection,
                                                    const AuthLoginRequest& request,
                                                    std::string_view broker_instance,
                                                    const async::WallClock& clock,
                                                    std::uint64_t& sent_ms) {
    // The logon is encoded before anything is written, so an encoding error leaves the socket
    // without a partial request.
    std::vector<std::byte> bytes;
    if (auto encoded = webapi::encode_cqg_client_msg(build_cqg_logon(request), bytes); !encoded)
        co_return Err(api_error_with_detail("AU0106", encoded.error().render()));
    auto written = co_await bounded_sink::write_cqg_ws_frame_bounded(
        connection.sink(), cqg_binary_frame(bytes), bounded_sink::CqgWriteClass::control);
    if (!written) co_return Err(std::move(written).error());
    // Taken after the write has finished, so time spent waiting to write is not counted in the
    // round trip. The value goes back to the caller through the reference and keeps its old
    // content when an earlier step fails.
    sent_ms = clock.now_unix_ms();
    log_cqg_connect_line("CQG logon request sent", broker_instance, request.username);
    auto waited = co_await async::timeout(
        kCqgLogonWait, await_cqg_logon_result(connection, request, broker_instance, clock));
    // Only the timeout is turned into an error here; errors from inside the wait pass through
    // unchanged in the return below.
    if (!waited) {
        co_return Err(api_error_from_code("AU0110")
                          .with_message("CQG WebAPI did not answer the logon")
                          .with_key("AU0110.logonTimedOut"));
    }
    co_return std::move(*waited);
}

// Step 9 after the fetch: the orders and account-summary subscriptions in one message. Returns the
// account-summary subscription's id.
asio::awaitable<Result<std::uint32_t>> subscribe_cqg_trades(
    WsClientConnection& connection, const std::vector<CqgAccountEntry>& entries,
    std::atomic<std::uint32_t>& request_ids, std::string_view broker_instance) {
    // The summary id is drawn before the test for an empty list, so the runtime gets an id even
    // when there is nothing to subscribe to. Drawing ids from the shared counter keeps them
    // distinct from the other requests that use it.
    const std::uint32_t summary_id = next_cqg_request_id(request_ids);
    if (entries.empty()) co_return summary_id;
    // Built before the message because its own account list decides whether it is sent at all.
    webapi::TradeSubscription summary = build_cqg_account_summary_subscription(summary_id, entries);
    const std::uint32_t orders_id = next_cqg_request_id(request_ids);
    webapi::ClientMsg message;
    message.trade_subscriptions.push_back(
        build_cqg_orders_subscription(orders_id, entries, broker_instance));
    // The builder may return a subscription without accounts; it is then left out and only the
    // orders subscription goes out. The id is still returned in that case.
    if (!summary.account_ids.empty()) message.trade_subscriptions.push_back(std::move(summary));
    std::vector<std::byte> bytes;
    if (auto encoded = webapi::encode_cqg_client_msg(message, bytes); !encoded)
        co_return Err(api_error_with_detail("OR2104", encoded.error().render()));
    auto written = co_await bounded_sink::write_cqg_ws_frame_bounded(
        connection.sink(), cqg_binary_frame(bytes), bounded_sink::CqgWriteClass::control);
    if (!written) co_return Err(std::move(written).error());
    co_return summary_id;
}

// Step 19: the price actor, then the depth actor, each only when it exists.
asio::awaitable<Result<void>> restore_cqg_market_data(CqgSessionContext& context,
                                                      const CqgSessionHandles& handles) {
    // The kinds are handled strictly one after the other: depth is not queued until price has
    // answered, and an error from price means depth is not tried.
    for (const CqgMarketDataKind kind : {CqgMarketDataKind::price, CqgMarketDataKind::depth}) {
        auto actor = existing_cqg_reconciliation_actor(context, kind);
        // No actor for a kind is not an error, as there is nothing to restore for it.
        if (!actor) continue;
        // The sending half travels with the command and the receiving half stays here, so each
        // restore has its own reply channel.
        auto [reply_tx, reply_rx] = async::oneshot<Result<void>>();
        CqgReconcilerCommand restore{CqgReconcilerCommand::Resync{
            make_cqg_market_data_restorer(kind, handles), std::move(reply_tx)}};
        if (auto queued = enqueue_cqg_reconciliation(*actor, std::move(restore)); !queued)
            co_return queued;
        auto answer = co_await reply_rx.recv();
        // An empty answer means the reply channel closed without a result, which is reported as
        // the actor being unavailable. The wait itself has no limit here; connect_cqg_session puts
        // one around both restores.
        if (!answer) co_return Err(cqg_reconciliation_unavailable());
        if (!*answer) co_return std::move(*answer);
    }
    co_return Ok;
}

// Steps 14 to 17 failed: the guard marks the runtime Stopped, the task is cancelled and awaited.
asio::awaitable<ApiError> end_cqg_runtime(std::optional<CqgRuntimeOwnerGuard>& guard,
                                          async::TaskHandle<void>& runtime_task,
                                          std::string_view message) {
    // The state is marked before the task is cancelled, and the join comes last, so the task has
    // ended by the time the login's error reaches the caller.
    guard.reset();
    runtime_task.abort();
    (void)co_await runtime_task.join();
    co_return cqg_connect_failure(message);
}

std::uint64_t cqg_login_rtt_ms(const CqgLogonOutcome& logon, std::uint64_t sent_ms,
                               const async::WallClock& clock) {
    // A round trip measured on a ping is preferred, since the time to the logon result would also
    // contain the accounts fetch, the subscriptions and the restore.
    if (logon.keepalive_rtt_ms) return static_cast<std::uint64_t>(*logon.keepalive_rtt_ms);
    const std::uint64_t now = clock.now_unix_ms();
    // The values are unsigned, so a clock that was set back must not be subtracted: sent at 1000
    // and now 1180 gives 180, while now 900 gives 0 instead of a huge number.
    return now > sent_ms ? now - sent_ms : 0;
}

// The runtime task with its ticket, released only once the runtime's frame (its tail included)
// is gone, however it ends.
asio::awaitable<void> ticketed_cqg_runtime(asio::awaitable<void> runtime, CqgRuntimeTicket ticket) {
    // As a local of this body the ticket is destroyed when the body ends, by return or by
    // exception, and so outlasts the co_await below.
    const CqgRuntimeTicket held = std::move(ticket);
    co_await std::move(runtime);
}

}  // namespace

// Each step needs the result of the one before, so the order is fixed. The launch stores the
// addresses of the context, clock, publishers, account feed and account store, and the runtime is
// detached on success, so these must outlive this call and live as long as the runtime. After the
// launch `connection` is empty and must not be used.
asio::awaitable<Result<LoginSuccess>> connect_cqg_session(const CqgConnectServices& services,
                                                          const AuthLoginRequest& request,
                                                          const NetworkEndpoint& endpoint,
                                                          std::string_view broker_instance) {
    // Checked before the network is touched, so unusable credentials cost no connection.
    if (auto checked = check_cqg_credentials(request); !checked)
        co_return Err(std::move(checked).error());
    auto opened = co_await open_cqg_websocket(endpoint, broker_instance, request.username);
    if (!opened) co_return Err(std::move(opened).error());
    // From here to the launch this pointer is the owner, so an early return in between destroys
    // the connection.
    std::unique_ptr<WsClientConnection> connection = std::move(*opened);

    std::uint64_t sent_ms = 0;
    auto logon =
        co_await log_on_cqg(*connection, request, broker_instance, services.clock, sent_ms);
    if (!logon) co_return Err(std::move(logon).error());

    // The fetch reads the socket directly, which works only while the runtime has not taken it
    // over.
    auto accounts = co_await fetch_cqg_accounts(broker_instance, request.username, *connection,
                                                connection->sink(), services.clock);
    if (!accounts) co_return Err(std::move(accounts).error());
    // Subscribing comes after the fetch because the subscriptions list its accounts, and before
    // the launch because the runtime is told the summary subscription's id.
    auto summary_id = co_await subscribe_cqg_trades(
        *connection, accounts->entries, cqg_request_id_counter(services.context), broker_instance);
    if (!summary_id) co_return Err(std::move(summary_id).error());

    // Steps 10 to 12: the lanes and the preparation.
    auto [first_tx, first_rx] = async::bounded<CqgSessionBusEntry>(kCqgLaneCapacity);
    // The sending ends of both lanes go to the preparation and the receiving ends to the runtime,
    // so entries queued before the loop runs wait in the lanes, up to their capacity.
    auto [second_tx, second_rx] = async::bounded<CqgSessionBusEntry>(kCqgLaneCapacity);
    auto prepared =
        co_await prepare_cqg_runtime(services.context, std::move(first_tx), std::move(second_tx));
    if (!prepared) co_return Err(cqg_connect_failure(prepared.error()));
    CqgRuntimePreparation& preparation = *prepared;
    auto taken = take_cqg_runtime_owner_guard(preparation);
    if (!taken) co_return Err(cqg_connect_failure(taken.error()));
    // Held in an optional so that it can be ended at a chosen moment by reset, ahead of the end of
    // this function.
    std::optional<CqgRuntimeOwnerGuard> guard(std::move(*taken));
    // Kept for the restore failure below, where the runtime is stopped by this number, so that the
    // request names this particular runtime and not simply the current one.
    const std::uint64_t generation = preparation.generation;

    // Step 13: the runtime task takes the socket and the lanes.
    CqgSessionLaunch launch{
        .connection = std::move(connection),
        .username = request.username,
        .broker_instance = std::string(broker_instance),
        .base_time_ms = logon->base_time_ms,
        .account_entries = accounts->entries,
        .state_rx = std::move(preparation.state_rx),
        .generation = generation,
        .first_lane = std::move(first_rx),
        .second_lane = std::move(second_rx),
        .account_summary_subscription_id = *summary_id,
        .context = &services.context,
        .clock = &services.clock,
        .publishers = &services.publishers,
        .account_feed = &services.account_feed,
        .account_store = &services.account_store,
        .nats =
            services.nats_client != nullptr ? std::optional(*services.nats_client) : std::nullopt,
        .subject_scope = services.subject_scope != nullptr ? std::optional(*services.subject_scope)
                                                           : std::nullopt};
    // Named first: g++ 12 copies a temporary argument of a coroutine byte by byte.
    asio::awaitable<void> loop = run_cqg_session_loop(std::move(launch));
    // The loop is wrapped together with the sending end of the exit channel, whose other side
    // belongs to the preparation.
    asio::awaitable<void> runtime =
        api::connection::cqg_session_runtime_task(std::move(loop), std::move(preparation.exit_tx));
    // The ticket is taken before the spawn, so the runtime is already entered in the context when
    // its task first runs, and there is no gap in which it exists without one.
    CqgRuntimeTicket ticket = enter_cqg_runtime(services.context);
    asio::awaitable<void> body = ticketed_cqg_runtime(std::move(runtime), std::move(ticket));
    // The runtime is spawned on the executor that this login runs on.
    async::TaskHandle<void> runtime_task =
        async::spawn(co_await asio::this_coro::executor, std::move(body));

    // Steps 14 to 17.
    auto activated = co_await activate_cqg_runtime(services.context, *guard, runtime_task);
    // The guard is passed by reference because end_cqg_runtime ends it itself, ahead of cancelling
    // the task.
    if (!activated) co_return Err(co_await end_cqg_runtime(guard, runtime_task, activated.error()));
    // The failure paths below no longer use the guard but work through the task handle and the
    // generation.
    guard.reset();

    // Step 18.
    auto handles = co_await current_cqg_session_handles(services.context);
    // Activation has succeeded, yet there may be no current session when the handles are asked
    // for, so the result is tested again. The restore cannot run without them.
    if (!handles) {
        runtime_task.detach();
        co_return Err(api_error_from_code("MD2102")
                          .with_message("CQG market-data session is not connected after activation")
                          .with_key("MD2102.sessionNotConnected"));
    }

    // Steps 19 and 20.
    auto restored = co_await async::timeout(kCqgRestoreWait,
                                            restore_cqg_market_data(services.context, *handles));
    // Both kinds of failure, no answer in time and an error in the answer, are gathered here so
    // that the runtime is ended in one place.
    std::optional<ApiError> restore_error;
    if (!restored) {
        restore_error = api_error_from_code("MD1002").with_message(
            "market-data reconciliation did not answer the restore in time");
    } else if (!*restored) {
        restore_error = std::move(*restored).error();
    }
    if (restore_error) {
        // The stop goes through the context first, and the task is aborted only if that returns
        // false. The join follows in both cases, so this login does not return while its runtime
        // is still going.
        if (!co_await stop_cqg_runtime_generation(services.context, generation))
            runtime_task.abort();
        (void)co_await runtime_task.join();
        co_return Err(std::move(*restore_error));
    }

    // Step 21.
    const std::uint64_t ws_rtt_ms = cqg_login_rtt_ms(*logon, sent_ms, services.clock);
    log_cqg_connect_line("CQG login success RTT computed", broker_instance, request.username,
                         {{"ws_rtt_ms", std::to_string(ws_rtt_ms)}});
    // Detaching is left until nothing can fail any more, because the handle is what the failure
    // path above needs to abort and join the task. From here the runtime goes on without this
    // coroutine.
    runtime_task.detach();
    LoginSuccess success;
    // The token and the account numbers are moved out, which is possible because the launch was
    // given copies of the base time and the account entries.
    success.token = std::move(logon->token);
    success.user_details.emplace().trader_accs = std::move(accounts->account_numbers);
    success.ws_rtt_ms = ws_rtt_ms;
    co_return success;
}

}  // namespace tessaro::adapters::cqg::services::session
