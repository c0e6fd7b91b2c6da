// The listeners a CQG or CTP connection's connect starts on its worker's streams: the order group
// ("kq trade order", "order provider result", "order provider status") and the fill listener
// ("kq trade fill"), each at most once per connection: a group starts only when its listener key
// ("<kind>::<connection id>") was new in its set of the managed `ListenerRegistrations`. Every
// started task's handle is registered for the connection in the connection state, so that
// `stop_broker_listeners` can end them all.
//
// The handlers hold what the connect was started with (session key, adapter revision, the owner
// profile of the user's order operations), so the route checks drop what reaches a listener after
// its session or revision has ended.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/broker_connection_dm/worker_event_route_dm.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::broker_connection_services {

inline constexpr std::string_view kTradeOrderListener = "kq trade order";
inline constexpr std::string_view kOrderProviderResultListener = "order provider result";
inline constexpr std::string_view kOrderProviderStatusListener = "order provider status";
inline constexpr std::string_view kTradeFillListener = "kq trade fill";
inline constexpr std::string_view kPingStatsListener = "kq websocket ping_stats";
inline constexpr std::string_view kMarketDataPriceListener = "kq market data price";
inline constexpr std::string_view kMarketDataDomListener = "kq market data dom price";
inline constexpr std::string_view kProductBatchListener = "kq metadata product batch";

// What a connection's listeners start of the settlement service, which owns it (managed state): a
// CTP connection's settlement watcher in place of its ping statistics, under the session key and
// adapter revision the listeners hold; empty or missing: skipped.
struct ConnectionListenerHooks {
    std::function<void(const platform::shell::AppHandle&, const std::string& connection_id,
                       const std::string& session_key, std::uint64_t adapter_revision)>
        settlement_request_via_worker;
};

// Starts the order group unless its key is already in the order set (success, nothing started).
// "US0002" when nobody is signed in, before anything changes. When "kq trade order" cannot be
// started (subject, subscription: NT0003 when it is not confirmed within 5 seconds) its key is
// removed again; when a provider listener cannot be, every listener of the connection is stopped
// (`stop_broker_listeners`). The error is returned either way.
boost::asio::awaitable<ozmira_shared::Result<void>> ensure_order_listeners(
    platform::shell::AppHandle app, domain::broker_connection_dm::BrokerConnectionRecord record,
    std::string session_key, std::uint64_t adapter_revision,
    std::shared_ptr<domain::broker_connection_dm::ExpectedWorker> expected_worker);

// Starts "kq trade fill" unless its key is already in the fill set. When it cannot be started,
// its key is removed and every listener of the connection stopped, the order group too.
boost::asio::awaitable<ozmira_shared::Result<void>> ensure_trade_fill_listener(
    platform::shell::AppHandle app, domain::broker_connection_dm::BrokerConnectionRecord record,
    std::string session_key, std::uint64_t adapter_revision,
    std::shared_ptr<domain::broker_connection_dm::ExpectedWorker> expected_worker);

// The data listeners of a connected connection, each kind at most once per connection (its key
// new in the kind's set): tt none; vkm and cqg the ping statistics ("kq websocket ping_stats"),
// ctp the settlement watcher in their place; every kind but tt the prices ("kq market data price")
// and the depth ("kq market data dom price"); cqg also the product batches ("kq metadata product
// batch"), only while it is the connection that serves product metadata (else a WARN and no
// listener). Every event applies only while `session_key` and `adapter_revision` are current and
// the worker running for the connection when they start is still the one running (none running
// then: none of their events applies), as for the order and fill listeners. A subject that cannot
// be built ends it with that error; what started before stays running and registered, its key in
// its set.
boost::asio::awaitable<ozmira_shared::Result<void>> start_connection_listeners(
    platform::shell::AppHandle app, domain::broker_connection_dm::BrokerConnectionRecord record,
    std::string session_key, std::uint64_t adapter_revision);

// Takes the connection's listener tasks out of the connection state, aborts each, waits for each
// to end, then forgets the connection in every listener set, whether or not it still has a record
// (a key left behind would keep every later connect from starting that listener). Never fails.
boost::asio::awaitable<void> stop_broker_listeners(platform::shell::AppHandle app,
                                                   std::string connection_id);

}  // namespace ozmira_halvo::services::broker_connection_services
