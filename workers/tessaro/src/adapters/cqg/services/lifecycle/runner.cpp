#include "adapters/cqg/services/lifecycle/runner.hpp"

#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "adapters/cqg/services/session/subjects.hpp"
#include "messaging/baseline_handler.hpp"
#include "services/lifecycle/command_runner.hpp"

namespace tessaro::adapters::cqg::services::lifecycle::runner {
namespace asio = boost::asio;
namespace messaging = infra::messaging;
namespace command_runner = ::tessaro::services::lifecycle::command_runner;

asio::awaitable<Result<void, AdapterRunError>> run_cqg_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const infra::process::TerminationSignal& signal) {
    // The worker's current-session state: its supervisor, registry and generations, for the
    // whole run (the message handler and the stop reach the session through it).
    session::CqgSessionContext session_context(co_await asio::this_coro::executor);
    command_runner::CommandRunnerSpec spec;
    spec.log_target = kTarget;
    spec.shutdown_message = "CQG adapter received shutdown signal";
    spec.subjects = session::build_cqg_subjects;
    spec.start = [](messaging::NatsClient, const WorkerIdentity& identity) {
        // The CQG message handler takes this place.
        return messaging::baseline_handler(identity, "cqg");
    };
    // The process-wide price and depth reconcilers are created by the CQG message handler on first
    // use; none exists yet, so there is nothing to shut down.
    spec.stop = []() -> asio::awaitable<void> { co_return; };
    spec.stop_on_early_exit = true;
    co_return co_await command_runner::run_command_adapter(std::move(client), config, signal,
                                                           std::move(spec));
}

}  // namespace tessaro::adapters::cqg::services::lifecycle::runner
