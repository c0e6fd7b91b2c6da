/*
 * Subscribes to the NATS subjects of one broker session and turns each message into a call on the
 * session's routes or an event for the windows. Starting walks the streams in order: it checks the
 * session, subscribes, flushes, then adds a receive task to the listener set. Prices, depth,
 * orders and fills are handled in the subscription's callback, the other streams in their receive
 * task, and both ways meet in one function that checks the running flag and the session key before
 * decoding. Stopping aborts the set's tasks and waits for them.
 */
#include "outbound_events/broker_session_listener.hpp"

#include <atomic>
#include <cctype>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/error_emit_manager.hpp"
#include "outbound_events/session_event_routes.hpp"
#include "outbound_events/ws_emit_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/ws_ping_state.hpp"

namespace ozmira_halvo::outbound_events {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace nats = ozmira_shared::nats;
namespace np = ozmira_shared::nats::nats_payload;
namespace codec = ozmira_shared::codec;
using domain::broker_connection_dm::TessaroKind;
using domain::broker_connection_dm::WorkerEventRoute;
using ozmira_shared::Err;
using ozmira_shared::Result;
using state::marketdata_state::BrokerWsStatusState;

namespace {

constexpr const char* kListenerLog = "ozmira_halvo::outbound_events::broker_session_listener";
// The round trip that proves a subscription known to the server; the local server answers at once.
constexpr std::chrono::milliseconds kSubscribeFlushTimeout{5000};

// The stream's subject builder, in stream order.
constexpr Result<std::string> (*kSubjectBuilders[kSessionStreamCount])(
    const nats::BrokerSubjectScope&) = {
    &nats::sys_conn_evt_subject,
    &nats::sys_error_evt_subject,
    &nats::sys_ping_evt_subject,
    &nats::mktdata_price_evt_subject,
    &nats::trade_fill_evt_subject,
    &nats::mktdata_dom_price_evt_subject,
    &nats::trade_order_evt_subject,
    &nats::trade_position_evt_subject,
    &nats::order_operation_result_evt_subject,
};

// What one receive loop holds.
struct SessionLoop {
    platform::shell::AppHandle app;
    std::string session_key;  // captured when its stream was subscribed
    // Taken from the listener set. Once it reads false, receive tasks end at their next message
    // and callbacks ignore theirs.
    std::shared_ptr<std::atomic<bool>> running;
    SessionStream stream = SessionStream::connection_status;
    // Names the connection, adapter kind and owner profile that the handlers use, whatever the
    // message itself says.
    WorkerEventRoute route;
    // One object for all loops of a start: the error stream records into it, and the ping stream
    // reads the last status from it.
    std::shared_ptr<BrokerWsStatusState> ws_status;
    std::shared_ptr<state::broker_state::WsPingState> ping;  // the ping statistics stream only
    std::shared_ptr<const SessionEventRoutes> routes;
};

// The kind's error for a subscription that failed.
ozmira_shared::error::ApiError subscribe_failure(TessaroKind kind) {
    // The code is the part of the key before the dot: "AM0001.invalidConfiguration" would give
    // "AM0001". A key without a dot would be taken whole.
    const auto key = domain::broker_connection_dm::connection_lost_key(kind);
    const auto dot = key.find('.');
    return ozmira_shared::error::api_error_from_code(key.substr(0, dot)).with_key(key);
}

// A body that does not decode is logged as a warning under its stream's label and yields nothing,
// so the caller skips that one message and the stream goes on.
template <class T>
std::optional<T> decode_session_event(const SessionLoop& loop, const std::string& body) {
    auto value = codec::read_text<T>(body);
    if (value) return std::move(*value);
    lib::logging::log_fields(
        lib::logging::Level::Warn, kListenerLog, "Invalid adapter session event",
        {{"tag", std::string(session_stream_label(loop.stream))}, {"error", value.error().text()}});
    return std::nullopt;
}

void store_session_rtt(const platform::shell::AppHandle& app, const std::string& connection_id,
                       std::uint64_t rtt_ms) {
    auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
    auto record = records->get(connection_id);
    // Writes nothing when the round trip is unchanged, and never creates a record for a connection
    // that has none.
    if (!record || record->rtt_ms == rtt_ms) return;
    record->rtt_ms = rtt_ms;
    records->upsert(std::move(*record));
}

void apply_ping_stats(const SessionLoop& loop, const np::WsPingStatsEvent& stats) {
    const auto& app = loop.app;
    const auto& id = loop.route.connection_id;
    // Without a login state for this connection the whole report is dropped, before it can touch
    // the statistics or the stored round trip.
    if (!loop.routes->session_adapter_login_state(app, id)) return;
    const auto telemetry = loop.ping->update(stats.rtt_ms, stats.missed_pongs);
    store_session_rtt(app, id, stats.rtt_ms);
    // The last status is read before the transition is derived, because the result depends on both
    // it and the missed pongs. When no status is recorded yet, an empty optional is passed.
    const auto last = loop.ws_status->ws_status_get().status;
    std::optional<np::ConnectionStatusEvent> recorded;
    if (last) recorded = np::ConnectionStatusEvent{last->first, last->second};
    if (auto transition = np::derive_ping_status(recorded, stats.missed_pongs)) {
        (void)loop.routes->apply_connection_status(app, id, transition->status,
                                                   transition->reason_code, loop.ws_status.get());
    }
    // Asked only after a derived status has been applied, so the windows get the statistics only
    // if the connection is still the current one at that point.
    if (loop.routes->is_connection_current(app, id)) emit_ws_ping_stats(app, telemetry);
}

void handle_order(const SessionLoop& loop, np::OrderEvent event) {
    // The route's connection id replaces the one in the message, so the journal and the order
    // route both see the connection this listener was started for.
    event.payload.connection_id = loop.route.connection_id;
    // The journal compares the target itself, so it sees the order before the route check.
    if (event.target && loop.route.owner_profile)
        loop.routes->journal_order_update(loop.app, *loop.route.owner_profile, *event.target,
                                          event.payload);
    // An order without a target, or on a route without an owner profile, skips the journal but
    // still gets here. The payload is moved away, so this call has to stay last.
    loop.routes->order(loop.app, *loop.routes, loop.route, event.target, std::move(event.payload));
}

void handle_session_message(const SessionLoop& loop, const std::string& body) {
    const auto& app = loop.app;
    const auto& route = loop.route;
    const auto& routes = *loop.routes;
    // Each case decodes its own message type, so the stream number must match the subject the
    // message came from.
    switch (loop.stream) {
        case SessionStream::connection_status:
            if (auto e = decode_session_event<np::ConnectionStatusWorkerEvent>(loop, body))
                routes.connection_status(app, routes, route, e->target, e->payload, loop.ws_status);
            break;
        case SessionStream::websocket_error:
            if (auto e = decode_session_event<ozmira_shared::error::ApiError>(loop, body)) {
                // Recorded even when the connection is not ready; only the event to the windows
                // waits for readiness. The recording comes first because the emit moves the error
                // away.
                loop.ws_status->record_ws_error(*e);
                if (routes.connection_is_ready(app, route.connection_id))
                    emit_websocket_error(app, std::move(*e));
            }
            break;
        case SessionStream::ping_stats:
            if (auto e = decode_session_event<np::WsPingStatsEvent>(loop, body))
                apply_ping_stats(loop, *e);
            break;
        case SessionStream::market_data_price:
            if (auto e = decode_session_event<np::MarketDataPriceEnvelope>(loop, body))
                routes.product_market_data(app, route.adapter_kind, route.connection_id,
                                           std::move(*e));
            break;
        case SessionStream::trade_fill:
            if (auto e = decode_session_event<np::TradeFillEvent>(loop, body))
                routes.fill(app, route, e->target, std::move(e->payload));
            break;
        case SessionStream::market_data_dom_price:
            if (auto e = decode_session_event<np::MarketDataDomPrice>(loop, body))
                routes.session_dom(app, route.adapter_kind, route.connection_id, std::move(*e));
            break;
        case SessionStream::order:
            if (auto e = decode_session_event<np::OrderEvent>(loop, body))
                handle_order(loop, std::move(*e));
            break;
        case SessionStream::trader_account_positions:
            if (auto e = decode_session_event<np::TraderAccountPositionsPacket>(loop, body))
                routes.positions(app, route, std::move(*e));
            break;
        case SessionStream::order_provider_result:
            // Without a target the result cannot be tied to the worker that sent it: dropped.
            if (auto e =
                    decode_session_event<ozmira_shared::domain::orders::OrderOperationWorkerEvent>(
                        loop, body);
                e && e->target)
                routes.journal_operation_result(app, route.owner_profile, *e->target, e->payload);
            break;
    }
}

void receive_session_event(const SessionLoop& loop, const std::string& body) {
    // Callbacks of the hot streams come straight here and never pass the check in the receive
    // loop, so the flag has to be read here too.
    if (!loop.running->load()) return;
    // Checked for every message, since the session may have ended or changed while the message was
    // queued.
    if (!session_event_admitted(loop.app, loop.session_key)) return;
    handle_session_message(loop, body);
}

// The hot streams (prices, depth, orders and fills) are handled where the client library
// delivers them: their handling is short and never waits, and a hop to a runtime thread would only
// add its wake-up and its queueing to every tick and to every order's acknowledgement.
bool handled_where_delivered(SessionStream stream) {
    // Decides which form of subscribe is used at the start. A stream listed here must have a
    // handler that does not block, as it would hold up the client library's delivery.
    return stream == SessionStream::market_data_price ||
           stream == SessionStream::market_data_dom_price || stream == SessionStream::order ||
           stream == SessionStream::trade_fill;
}

// A stream handled where it is delivered gets no message here: the loop holds its subscription
// until the listener stops (or the subscription ends), and dropping it waits for a handler that
// is running.
asio::awaitable<void> receive_session_events(SessionLoop loop,
                                             nats::nats_client::NatsSubscription subscription) {
    // Ends when the subscription yields no further message. The loop and the subscription are
    // parameters by value, so they live in the coroutine's frame as long as the task does.
    while (auto message = co_await subscription.next()) {
        if (!loop.running->load()) co_return;
        receive_session_event(loop, message->payload);
    }
}

std::string listener_ascii_lower(std::string_view text) {
    std::string out(text);
    // Changes only A to Z, independent of the locale: 'Q' is 16 past 'A' and becomes 'q', while
    // digits, dashes and bytes beyond ASCII stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool session_event_admitted(const platform::shell::AppHandle& app,
                            std::string_view captured_session_key) {
    // A logout, a new sign-in (even of the same user) or an exit: the event is not ours.
    auto key =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    // Despite the function's name, its success value is the current session key. No session, or a
    // key other than the captured one, refuses the event.
    if (!key || *key != captured_session_key) return false;
    return app.state<SessionEventRoutes>()->work_accepted(app);
}

// The texts are literals, so the views stay valid; they serve as the tag in the decode warning. A
// value outside the enumeration gives an empty label.
std::string_view session_stream_label(SessionStream stream) {
    switch (stream) {
        case SessionStream::connection_status:
            return "connection status";
        case SessionStream::websocket_error:
            return "websocket error";
        case SessionStream::ping_stats:
            return "websocket ping_stats";
        case SessionStream::market_data_price:
            return "market data price";
        case SessionStream::trade_fill:
            return "trade fill";
        case SessionStream::market_data_dom_price:
            return "market data dom price";
        case SessionStream::order:
            return "order";
        case SessionStream::trader_account_positions:
            return "trader account positions";
        case SessionStream::order_provider_result:
            return "order provider result";
    }
    return "";
}

// All or nothing: a bad scope or the first subject that cannot be built ends it with that error,
// and no partly filled array gets out.
Result<BrokerSessionSubjects> broker_session_subjects(std::string_view adapter_kind,
                                                      std::string_view connection_id) {
    auto scope = nats::broker_subject_scope("broker", adapter_kind, connection_id);
    if (!scope) return Err(std::move(scope).error());
    BrokerSessionSubjects subjects;
    // The index doubles as the stream number: subject i is later subscribed as stream i. A builder
    // out of order would send messages to the wrong decoder.
    for (std::size_t i = 0; i < kSessionStreamCount; ++i) {
        auto subject = kSubjectBuilders[i](*scope);
        if (!subject) return Err(std::move(subject).error());
        subjects[i] = std::move(*subject);
    }
    return subjects;
}

asio::awaitable<void> drop_event_subscriptions(std::vector<async::TaskHandle<void>> tasks) {
    // All tasks are aborted before the first is awaited, so they wind down side by side instead of
    // one after another. Once the joins are through, no receive task of the list is still running.
    for (auto& task : tasks) task.abort();
    for (auto& task : tasks) (void)co_await task.join();
}

asio::awaitable<void> stop_broker_session_listener(BrokerSessionListenerSet& set) {
    // Taking the tasks out of the set leaves this coroutine their owner, and it returns only after
    // each has been joined.
    auto drop = drop_event_subscriptions(set.take_tasks());
    co_await std::move(drop);
}

// The set is held by reference across suspensions, so the caller must keep it alive until this
// completes. An error part way leaves the tasks of earlier streams in the set; stopping the
// listener ends them.
asio::awaitable<Result<void>> start_broker_session_listener(
    platform::shell::AppHandle app, std::string adapter_kind, BrokerSessionSubjects subjects,
    BrokerSessionRoute route, std::shared_ptr<BrokerWsStatusState> ws_status,
    BrokerSessionListenerSet& set) {
    auto session = app.state<state::auth_state::SessionState>();
    auto manager = app.state<nats::nats_client::NatsConnectionManager>();
    std::shared_ptr<const SessionEventRoutes> routes = app.state<SessionEventRoutes>();
    // The receive tasks are spawned on the caller's own executor.
    const auto executor = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < kSessionStreamCount; ++i) {
        // Read again for each stream, because the session can end or change during the awaits of
        // the round before.
        auto key = state::auth_state::session_unavailable_error(*session);
        if (!key) co_return Err(std::move(key).error());
        auto client = co_await manager->client();
        if (!client) co_return Err(std::move(client).error());
        // The name is lowered first, so "ABC" and "abc" find the same kind. The kind never changes
        // between rounds, so an unknown one fails in the first round, before anything is
        // subscribed.
        const auto kind = domain::broker_connection_dm::tessaro_kind_from_name(
            listener_ascii_lower(adapter_kind));
        if (!kind)
            co_return Err(ozmira_shared::error::api_error_from_code("AM0001").with_key(
                "AM0001.invalidConfiguration"));
        // Filled by position, so the values must follow the order of the fields in SessionLoop.
        SessionLoop loop{app,   std::move(*key), set.active(), static_cast<SessionStream>(i),
                         route, ws_status,       nullptr,      routes};
        // The ping handler uses this pointer without a null check, so it must be set before the
        // subscription is made.
        if (loop.stream == SessionStream::ping_stats)
            loop.ping = std::make_shared<state::broker_state::WsPingState>();
        // The callback takes a copy of the loop, because the original is moved into the receive
        // task below; the two share the flag, status and routes through their pointers. From here
        // on the callback may run while later streams are still being subscribed.
        auto subscription =
            handled_where_delivered(loop.stream)
                ? client->subscribe(subjects[i],
                                    [loop](nats::nats_client::NatsMessage&& message) {
                                        receive_session_event(loop, message.payload);
                                    })
                : client->subscribe(subjects[i]);
        if (!subscription) co_return Err(subscribe_failure(*kind));
        // Named before it is awaited: g++ 12 destroys a temporary inside a `co_await` expression
        // twice, and this one holds a reference to the connection.
        auto flush = [c = *client] { return c.flush(kSubscribeFlushTimeout); };
        // The flush blocks for up to 5 seconds, so it runs on a blocking thread and the executor
        // stays free. The streams take turns, so nine slow flushes could add up to nearly 45
        // seconds.
        auto flushing = async::spawn_blocking(std::move(flush));
        auto flushed = co_await std::move(flushing);
        // Two results are checked: whether the blocking task ran through, and whether the flush
        // inside it succeeded. Either failure is reported as the adapter kind's connection error.
        if (!flushed || !*flushed) co_return Err(subscribe_failure(*kind));

        // Hot streams get a task as well, since the task owns the subscription and keeps it open.
        // It is added only after the flush, so the set holds only streams the server has
        // confirmed.
        set.add_task(async::spawn(
            executor, receive_session_events(std::move(loop), std::move(*subscription))));
    }
    // Reached only when every stream is subscribed, flushed and has its task in the set.
    co_return Result<void>{};
}

}  // namespace ozmira_halvo::outbound_events
