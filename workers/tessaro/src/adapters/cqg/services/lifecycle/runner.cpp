#include "adapters/cqg/services/lifecycle/runner.hpp"

#include <chrono>

#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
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
    // The current runtime, then the price and depth reconciliation actors (created on first use)
    // end with the run: what the actors still hold queued is answered "shutting down".
    spec.stop = [&session_context]() -> asio::awaitable<void> {
        // The current session's runtime borrows the context: it ends before the context goes.
        if (auto current = co_await session::current_cqg_session_handles(session_context))
            co_await session::stop_cqg_runtime_generation(session_context, current->generation);
        co_await session::shutdown_cqg_reconciliation_actors(session_context,
                                                             std::chrono::seconds(2));
    };
    spec.stop_on_early_exit = true;
    co_return co_await command_runner::run_command_adapter(std::move(client), config, signal,
                                                           std::move(spec));
}

}  // namespace tessaro::adapters::cqg::services::lifecycle::runner
