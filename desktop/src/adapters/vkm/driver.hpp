// The VKM connection's hooks for the session connect workflow (a VKM connection has no driver
// object): ensure its worker, start and stop its session listener, log in, disconnect.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "adapters/vkm/login.hpp"
#include "adapters/worker_supervisor.hpp"
#include "domain/broker_connection_dm/worker_event_route_dm.hpp"
#include "outbound_events/broker_session_listener_set.hpp"

namespace ozmira_halvo::infra::adapters::vkm {

using outbound_events::AdapterListenerEntry;

// The worker of the connection (kind "vkm"), started on the blocking pool; a start that does not
// complete is "VKM0002".
boost::asio::awaitable<ozmira_shared::Result<SpawnOutcome>> vkm_ensure_worker(
    platform::shell::AppHandle app, std::string connection_id);

// The connection's session listener, its tasks recorded in `set` (also those started before a
// failure: the caller stops the set); "AM0001.invalidConfiguration" without login inputs.
boost::asio::awaitable<ozmira_shared::Result<void>> vkm_start_session_listener(
    const std::optional<VkmLoginInputs>& inputs,
    domain::broker_connection_dm::WorkerEventRoute route,
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status,
    AdapterListenerEntry& set);

// `vkm_login`; "AM0001.invalidConfiguration" without login inputs.
boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::UserSession>> vkm_connect_login(
    std::optional<VkmLoginInputs> inputs,
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status,
    VkmLoginTimings timings = {});

// Clears the listener's flag, aborts its tasks and returns once every one has ended.
boost::asio::awaitable<void> vkm_stop_session_listener(AdapterListenerEntry listener);

// The shared disconnect of the connection's worker (kind "vkm").
boost::asio::awaitable<ozmira_shared::Result<void>> vkm_disconnect(platform::shell::AppHandle app,
                                                                   std::string connection_id);

}  // namespace ozmira_halvo::infra::adapters::vkm
