// The CTP runner: checks that the bridge loads, subscribes the disconnect, readiness and login
// subjects, announces that it is ready and then answers readiness probes and login requests until
// a shared disconnect request is accepted, a termination signal arrives or a subscription ends.
//
// A validated login runs through fixed phases: the native session into the slot, the five login
// stages, the four market subjects, the account-session subject, the bring-up; it is answered
// once, and the authenticated session takes over. After a validated login the runner never waits
// for another one: it serves the session or ends. When an authenticated session ends, the orders
// whose outcome was never established are published and "disconnected" is announced.
//
// Every wait is a biased race: an accepted disconnect request first, then the termination signal,
// then the step in progress. Every step that talks to NATS or the native side is a named stage with
// its own deadline.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/ctp_session_steps.hpp"
#include "infra/process/termination_signal.hpp"
#include "main/app_config.hpp"
#include "main/result.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "state/accounts/account_state.hpp"

namespace tessaro::adapters::ctp::services::lifecycle::worker_runner {

inline constexpr std::string_view kTarget = "tessaro::adapters::ctp::runner";

// Where the runner finds the bridge, and the steps it runs.
struct CtpWorkerSetup {
    std::optional<std::filesystem::path> executable;  // none: this process's program
    const CtpSessionSteps* steps = nullptr;           // none: the program's
    // The process-wide account store the session's position publication writes.
    tessaro::state::accounts::account_state::AccountStateStore* accounts = nullptr;
};

// Runs until the worker's CTP run ends. `native_session` is empty on entry; a native session the
// runner started is left there for the caller to release.
boost::asio::awaitable<Result<void>> run_ctp_worker(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const infra::process::TerminationSignal& signal,
    std::optional<native::CtpNativeSession>& native_session, deadline::CtpLogSpan span,
    CtpWorkerSetup setup = {});

}  // namespace tessaro::adapters::ctp::services::lifecycle::worker_runner
