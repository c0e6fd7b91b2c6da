// The life of one worker process after its runtime and logging exist: configuration, runtime
// identity, the order-operation registry, then either the offline CTP probe (no NATS at all) or
// the NATS connection, the account-snapshot responder and the runner of the adapter kind. When the
// runner returns, the worker ends; it never reconnects or restarts on its own (the desktop program
// starts a new worker). A termination signal ends the start-up at once, the configuration's load
// and the connection to the server included: the run then ends with success.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "infra/process/termination_signal.hpp"
#include "main/result.hpp"
#include "main/worker_error.hpp"

namespace tessaro {

inline constexpr std::string_view kTarget = "tessaro";
// The per-run secret of the local NATS server, handed over by the desktop program; the connection
// presents it as the password of the user kLocalNatsUser. Read by the connect step alone; never
// configuration, never logged.
inline constexpr std::string_view kNatsTokenVariable = "OZMIRA_NATS_TOKEN";

boost::asio::awaitable<Result<void, WorkerError>> run_worker(
    const infra::process::TerminationSignal& signal);

// The URL as the start-up line shows it: in every address of a comma-separated list, user
// information (a name or password written into the address) is replaced by "***".
std::string url_for_log(std::string_view url);

}  // namespace tessaro
