// Ending the worker of one broker connection: the shared disconnect request, then the retirement
// of the process.
//
// The request asks the worker, on broker.<adapter>.<instance>.auth.disconnect.req, to end its
// broker session and stop; its body is the registered worker's route identity (kind, connection
// id, generation), which the worker compares with its own before it accepts. The program waits at
// most one second for the acknowledgement; a missing or failed one is only logged. The
// retirement then ends or reaps the process in any case, and its result is the caller's: with a
// registered worker it checks the generation, so a worker started anew for the connection in the
// meantime is left running ("AM0001.staleEdit").
//
// Callers: the disconnect of every adapter driver and the retirement of an adapter instance. The
// exit does not use it: it stops workers with the supervisor's terminal shutdown.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::broker_services {

using ozmira_shared::nats::nats_payload::AuthDisconnectRequest;

// Both stages, always: the request under its one-second deadline (a failure is logged at WARN as
// "Worker disconnect acknowledgement unavailable; retaining owned-process cleanup" with
// `failure_stage` "ack_error" or "ack_timeout"), then the retirement on the blocking pool. A
// retirement task that ends without a result is "AM0001.outcomeUnknown".
boost::asio::awaitable<ozmira_shared::Result<void>> disconnect_worker_with_ack(
    platform::shell::AppHandle app, std::string adapter_type, std::string connection_id);

// The request alone, without a deadline of its own: nothing is sent without a target; otherwise
// the target as the body on the subject of (adapter_type, connection_id), acknowledged with ok =
// true and no data. Failures: the connection manager's and the subject builder's errors, BW0001
// for the request and the reply.
boost::asio::awaitable<ozmira_shared::Result<void>> request_worker_shared_disconnect(
    platform::shell::AppHandle app, std::optional<AuthDisconnectRequest> target,
    std::string adapter_type, std::string connection_id);

}  // namespace ozmira_halvo::services::broker_services
