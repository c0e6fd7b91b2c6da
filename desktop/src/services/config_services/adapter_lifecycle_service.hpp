// Starting and stopping the work of one adapter instance while the user is signed in: the connect
// and disconnect of a broker connection through "adapter_connections", and the readiness of an
// instance's freshly started worker.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "adapters/worker_readiness.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::config_services {

// The connect (`connect`) or disconnect of `connection_id`, for the commands
// "connect_broker_connection" and "disconnect_broker_connection"; the connection's record after
// it. In order, each refusal ending it: a session ("US0002"), still current
// ("AM0001.unauthenticated"); a connect takes a snapshot first (making the user's data current)
// and a login place while its session and the connection's adapter revision stay as they were
// ("AM0001.staleEdit", "AM0001.busy"); a place in "adapter_connections" within 120 s
// ("AM0001.busy"); the route fence's step (a new adapter revision; "AM0001.unauthenticated",
// "AM0001.staleEdit"); then the owned wait "connection" for the coordinator's answer, 280 s for a
// connection whose record is a CTP one, 120 s otherwise ("AM0001.outcomeUnknown" past it, for a
// lost answer or one of another kind; the work goes on). The login place travels with the connect
// request and goes back when the coordinator is done with it, or at once when the request never
// reaches the queue.
boost::asio::awaitable<ozmira_shared::Result<domain::broker_connection_dm::BrokerConnectionRecord>>
run_connection_lifecycle_operation(platform::shell::AppHandle app, std::string connection_id,
                                   std::optional<std::string> request_id, bool connect);

// Waits until the worker of (`adapter_kind`, `connection_id`) answers the readiness probe on its
// "sys.ready.req" (the worker supervisor's probe, `timing` its attempts); a subject the connection
// cannot form is that error, a worker that never answers "AM0001.runtimeUnavailable".
boost::asio::awaitable<ozmira_shared::Result<void>> load_adapter_worker(
    platform::shell::AppHandle app, std::string adapter_kind, std::string connection_id,
    infra::adapters::ReadinessTiming timing = {});

}  // namespace ozmira_halvo::services::config_services
