// The CTP runner: checks that the bridge loads, subscribes the disconnect, readiness and login
// subjects, announces that it is ready and then answers readiness probes and login requests until
// a shared disconnect request is accepted, a termination signal arrives or a subscription ends.
//
// Every wait is a biased race: an accepted disconnect request first, then the termination signal,
// then the step in progress. Every step that talks to NATS or the native side is a named stage with
// its own deadline. The native login procedure (native start-up, the login stages, the session) is
// not part of this runner yet: a login is answered with CT0001.nativeUnavailable and the runner
// stays idle, with no native session in the slot.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "infra/process/termination_signal.hpp"
#include "main/app_config.hpp"
#include "main/result.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::adapters::ctp::services::lifecycle::worker_runner {

inline constexpr std::string_view kTarget = "tessaro::adapters::ctp::runner";

// Runs until the worker's CTP run ends. `native_session` is empty on entry; a native session the
// runner started is left there for the caller to release.
boost::asio::awaitable<Result<void>> run_ctp_worker(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const infra::process::TerminationSignal& signal,
    std::optional<native::CtpNativeSession>& native_session, deadline::CtpLogSpan span);

}  // namespace tessaro::adapters::ctp::services::lifecycle::worker_runner
