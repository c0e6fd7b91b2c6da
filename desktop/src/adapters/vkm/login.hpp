// The broker login of one VKM connection, through its worker: five stages, each awaited before
// the next starts.
//
//   1. readiness: the probe of the worker (codes MD0001/MD0002, "VKM0002" "VKM adapter is not
//      ready");
//   2. endpoints: the connection's trade and market-data endpoints, through the same retrying
//      request;
//   3. progress: "adapter_ready" and "session_authenticating" for the connect request;
//   4. login: one request, no retry ("AU0106" when it fails, "AU0108" when its reply cannot be
//      read as a login reply);
//   5. session: the worker opens its websocket session to the back end after the login and
//      reports it; the login waits up to 10 s for a status recorded after it was sent that is
//      connected (success) or failed (then up to 500 ms for the error of that failure, which is
//      the result; "VKM0002" from the catalogue when none comes).
//
// When stage 1 or 2 fails, the worker's process is checked: one that has ended (or cannot be
// probed) gives the liveness error instead ("BW0001.tessaroStartupFailed" or
// ".tessaroRuntimeMissing"). Otherwise the login never stops, disconnects or retires the worker:
// a failed login leaves it running and registered for the caller to clean up.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "adapters/worker_readiness.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"

namespace ozmira_halvo::infra::adapters::vkm {

// What the session connect workflow prepares for a login.
struct VkmLoginInputs {
    platform::shell::AppHandle app;
    domain::broker_connection_dm::BrokerConnectionRecord record;
    std::string password;
    ozmira_shared::nats::nats_payload::BrokerEndpointsUpdate endpoints;
    std::optional<dtos::auth_dtos::LoginProgressContext> progress;
};

struct VkmLoginTimings {
    std::chrono::milliseconds ws_status_wait{10'000};
    std::chrono::milliseconds ws_error_wait{500};
    WorkerStartTiming worker_start{};
};

// The broker session: the broker user name, the back end's token and the trader accounts.
boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::UserSession>> vkm_login(
    VkmLoginInputs inputs, std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status,
    VkmLoginTimings timings = {});

}  // namespace ozmira_halvo::infra::adapters::vkm
