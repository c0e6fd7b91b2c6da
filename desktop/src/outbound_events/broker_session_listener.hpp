// The listener of one broker connection's session: one receive task per event stream of the
// connection's worker (sys.conn.evt, sys.error.evt, sys.ping.evt, mktdata.price.evt,
// mktdata_dom.price.evt, trade.fill.evt, trade.order.evt, trade.position.evt), under one
// "active" flag that the tasks read before they act.
//
// So far the listener records the worker's websocket status (sys.conn.evt, `WorkerEvent` of a
// `ConnectionStatusEvent`) and errors (sys.error.evt, a bare `ApiError`) in the connection's
// status record, which the VKM login waits on; the other streams are subscribed and drained
// until the event intake gives them their consumers. Events that do not read are skipped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/async/fwd.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"

namespace ozmira_halvo::inbound_events {

using services::broker_connection_services::AdapterListenerEntry;

// Subscribes the eight streams and starts their tasks. Errors: the subject builder's, "US0002"
// without a signed-in session, the connection manager's (NT0003); on any failure every task
// already started is stopped and waited for first, so nothing of the listener is left running.
boost::asio::awaitable<ozmira_shared::Result<AdapterListenerEntry>> start_broker_session_listener(
    platform::shell::AppHandle app, domain::broker_connection_dm::BrokerConnectionRecord record,
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status);

// Aborts every task, then waits for each in order until it has ended, however it ended.
boost::asio::awaitable<void> drop_event_subscriptions(
    std::vector<ozmira_shared::async::TaskHandle<void>> tasks);

}  // namespace ozmira_halvo::inbound_events
