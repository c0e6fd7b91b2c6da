// The guarded sequence that brings a VKM connection from a running worker to a logged-in broker
// session: the session and the adapter revision the connect began with must still hold, then the
// connection's session listener starts and is registered (before the login, whose last stage
// waits for what the listener records), then the login runs.
//
// A listener whose start fails is stopped here (running cleared, tasks aborted and awaited); after
// any later failure the worker keeps running and the listener stays registered: the connect
// workflow takes the listener out, stops it and disconnects the worker.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "adapters/vkm/driver.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"

namespace ozmira_halvo::services::broker_connection_services {

// The session and adapter revision a connect began with.
struct VkmSessionGuard {
    platform::shell::AppHandle app;
    std::string connection_id;
    std::string session_identity;
    std::uint64_t adapter_revision = 0;
};

// In order: the worker result's error unchanged (any SpawnOutcome goes on); "AM0001.staleEdit"
// when the session or the revision moved on; a listener registered before under the connection id
// taken out of `listeners` and stopped; the new listener's start ("AM0001.invalidConfiguration"
// without login inputs), registered under the connection id; the login's result. `listeners` is the
// caller's, held exclusively for the call.
boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::UserSession>> vkm_connect_session(
    ozmira_shared::Result<infra::adapters::SpawnOutcome> worker_result, VkmSessionGuard guard,
    std::optional<infra::adapters::vkm::VkmLoginInputs> login,
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status,
    AdapterListenerMap& listeners, infra::adapters::vkm::VkmLoginTimings timings = {});

}  // namespace ozmira_halvo::services::broker_connection_services
