// The one shape of the VKM and CQG runners: subscribe the shared disconnect subject, start the
// adapter's services, subscribe the command subjects with one handler task each, then wait for the
// first of an accepted disconnect request, the end of a handler task or a termination signal; stop
// the tasks and the adapter's services and return. A runner never reconnects or restarts: every
// way out of it ends the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/process/termination_signal.hpp"
#include "main/app_config.hpp"
#include "main/worker_error.hpp"
#include "main/worker_identity.hpp"
#include "messaging/nats_service.hpp"

namespace tessaro::services::lifecycle::command_runner {

using infra::messaging::CommandHandler;
using infra::messaging::NatsClient;

struct CommandRunnerSpec {
    std::string_view log_target;        // the adapter runner's module path
    std::string_view shutdown_message;  // INFO line when a termination signal ends the run
    // The adapter's command subjects in subscription order.
    std::function<Result<std::vector<std::string>>(const WorkerIdentity&)> subjects;
    // Starts the adapter's services once the disconnect subject stands and returns the handler
    // that serves its commands.
    std::function<std::shared_ptr<CommandHandler>(NatsClient, const WorkerIdentity&)> start;
    // Stops what `start` started; runs on every way out after `start` (or on every way out at
    // all when `stop_on_early_exit`).
    std::function<boost::asio::awaitable<void>()> stop;
    bool stop_on_early_exit = false;
};

boost::asio::awaitable<Result<void, AdapterRunError>> run_command_adapter(
    NatsClient client, const AppConfig& config, const infra::process::TerminationSignal& signal,
    CommandRunnerSpec spec);

}  // namespace tessaro::services::lifecycle::command_runner
