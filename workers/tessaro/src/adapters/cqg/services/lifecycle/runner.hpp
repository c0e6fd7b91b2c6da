// The CQG runner: the disconnect subject, the 8 command subjects with one handler task each, the
// wait for the first way out, and on every way out the shutdown of the CQG market-data
// reconcilers.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "infra/process/termination_signal.hpp"
#include "main/app_config.hpp"
#include "main/worker_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::adapters::cqg::services::lifecycle::runner {

inline constexpr std::string_view kTarget = "tessaro::adapters::cqg::services::lifecycle::runner";

// The run's last step, before the session context and the parts its tasks borrow go: stops the
// current runtime, shuts the reconciliation actors down, then waits until no runtime task and no
// request being served holds a ticket any more (a runtime that ended by itself may still run its
// tail; a request in flight may still make a runtime current, which is stopped in turn), at most
// kCqgRuntimeEndWait in all. False, and a WARN, when something still held one then.
boost::asio::awaitable<bool> stop_cqg_adapter_sessions(session::CqgSessionContext& context);

boost::asio::awaitable<Result<void, AdapterRunError>> run_cqg_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const infra::process::TerminationSignal& signal);

}  // namespace tessaro::adapters::cqg::services::lifecycle::runner
