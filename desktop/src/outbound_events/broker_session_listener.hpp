// The intake of one VKM broker session's worker events: nine streams of the session's worker, each
// subscribed (and flushed, so the server knows it) before the next, each with its own receive
// task. The tasks are recorded in the caller's listener set, whose "running" flag every task reads
// before it handles a message; the caller stops the set (flag cleared, tasks aborted and awaited)
// when it cleans the connection up, and before it starts a new listener for the same connection:
// two sets of one connection would apply every event twice.
//
// Every message passes two gates before it is read: the session key captured when its stream was
// subscribed must still be the current one (a logout or a new sign-in, even of the same user,
// drops it), and the program must still accept work (no logout or exit under way). A body that
// does not read as its stream's payload is dropped with one warning naming the stream. What
// passes goes to the owner of its kind of data through the routes the services registered
// (outbound_events/session_event_routes.hpp), whose checks (record, revision, worker target) drop
// what belongs to an earlier route.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/worker_event_route_dm.hpp"
#include "outbound_events/broker_session_listener_set.hpp"
#include "ozmira_shared/async/fwd.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"

namespace ozmira_halvo::outbound_events {

// The streams in the order they are subscribed; the label is what a decode warning names (`tag`).
enum class SessionStream : std::uint8_t {
    connection_status,
    websocket_error,
    ping_stats,
    market_data_price,
    trade_fill,
    market_data_dom_price,
    order,
    trader_account_positions,
    order_provider_result,
};
inline constexpr std::size_t kSessionStreamCount = 9;
std::string_view session_stream_label(SessionStream stream);

// One subject per stream, in stream order.
using BrokerSessionSubjects = std::array<std::string, kSessionStreamCount>;

// The subjects of a connection's worker (namespace "broker", the adapter kind, the connection id);
// the subject builder's errors unchanged.
ozmira_shared::Result<BrokerSessionSubjects> broker_session_subjects(
    std::string_view adapter_kind, std::string_view connection_id);

// What the route checks of the streams need, captured by the caller when its connect began.
using BrokerSessionRoute = domain::broker_connection_dm::WorkerEventRoute;

// Starts the nine streams one after the other, each: the current session key ("US0002" without a
// session), the shared client (its error unchanged), the adapter kind read in any ASCII case
// ("AM0001.invalidConfiguration" for any other text), subscribe and flush (a failure is the kind's
// own error: "VKM0002", "IN0001.runtimeAdapterUnavailable" or "CT0001.connectionLost"), then its
// task, recorded in `set`. On a failure the streams already started keep running in `set` until
// the caller stops it.
boost::asio::awaitable<ozmira_shared::Result<void>> start_broker_session_listener(
    platform::shell::AppHandle app, std::string adapter_kind, BrokerSessionSubjects subjects,
    BrokerSessionRoute route,
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status,
    BrokerSessionListenerSet& set);

// The two gates every message passes before it is read: the session key captured when its stream
// was subscribed is still the current one, and the program accepts work. Nothing is logged.
bool session_event_admitted(const platform::shell::AppHandle& app,
                            std::string_view captured_session_key);

// Aborts every task, then waits for each in order until it has ended, however it ended.
boost::asio::awaitable<void> drop_event_subscriptions(
    std::vector<ozmira_shared::async::TaskHandle<void>> tasks);

// The stop of a set: running cleared, tasks taken out, aborted and awaited.
boost::asio::awaitable<void> stop_broker_session_listener(BrokerSessionListenerSet& set);

}  // namespace ozmira_halvo::outbound_events
