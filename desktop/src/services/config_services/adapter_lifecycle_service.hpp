// Starting and stopping the work of one adapter instance while the user is signed in: the connect
// and disconnect of a broker connection through "adapter_connections", the readiness of an
// instance's freshly started worker, and the retirement that takes a connection out of service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "adapters/worker_readiness.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "outbound_events/broker_session_listener_set.hpp"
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

// What a retirement runs of the services above this area: the broker side's tear-downs and the
// market-data services. Set by the program's start-up (managed state); a member left empty is
// skipped (the market-data providers' two until their owner fills them).
struct AdapterRetirementSteps {
    // The VKM session's tear-down as a user's disconnect, with the caller's listener entries.
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle app, std::string connection_id,
        outbound_events::AdapterListenerMap& listeners)>
        disconnect_vkm_session;
    // The driver connection's tear-down (CQG, CTP, and any kind without a session).
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle app, std::string connection_id)>
        disconnect_broker_runtime;
    // Asks the price and then the depth coordinator to reconcile; the first refusal.
    std::function<ozmira_shared::Result<void>(const platform::shell::AppHandle& app)>
        reconcile_market_data;
    // Under the route fence: drops the provider choices that point at the connection.
    std::function<void(const platform::shell::AppHandle& app, const std::string& adapter_type,
                       const std::string& connection_id, const std::optional<std::string>& user)>
        retire_market_data_provider;
    // Tells the windows the market-data providers again.
    std::function<void(const platform::shell::AppHandle& app)> publish_market_data_providers;
};

// Takes the connection out of service, every step run even after one failed, in this order:
// under the route fence, the connection's route advanced, the connection marked invalidated, its
// provider choices, live catalogue and contract routes dropped; the market-data coordinators asked
// to reconcile (a refusal logged as a WARN, not an error); the providers published; when a record
// is stored, the broker side closed: the VKM session's tear-down for `adapter_type` vkm (any
// letter case), the driver's for anything else; the worker always stopped with its shared
// disconnect; the phase "unloaded", or "failed" after any error; the coordinators asked again
// (silently). The first error of the tear-downs and the worker stop, in that order.
boost::asio::awaitable<ozmira_shared::Result<void>> retire_adapter(
    platform::shell::AppHandle app, std::string adapter_type, std::string connection_id,
    outbound_events::AdapterListenerMap& listeners);

}  // namespace ozmira_halvo::services::config_services
