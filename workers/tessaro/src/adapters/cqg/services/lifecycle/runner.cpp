#include "adapters/cqg/services/lifecycle/runner.hpp"

#include <chrono>
#include <optional>

#include "adapters/cqg/api/messaging/handler.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "adapters/cqg/services/session/subjects.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/lifecycle/command_runner.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace tessaro::adapters::cqg::services::lifecycle::runner {
namespace asio = boost::asio;
namespace messaging = infra::messaging;
namespace command_runner = ::tessaro::services::lifecycle::command_runner;
namespace logging = ozmira_shared::utils::logging;

namespace {
// How often the stop looks again for a session made current by a request still in flight.
constexpr std::chrono::milliseconds kCqgStopSlice{250};
}  // namespace

asio::awaitable<bool> stop_cqg_adapter_sessions(session::CqgSessionContext& context) {
    // The current runtime, then the price and depth reconcilers (created on first use): the
    // request each is applying is answered "shutting down", what is still queued is dropped.
    if (auto current = co_await session::current_cqg_session_handles(context))
        co_await session::stop_cqg_runtime_generation(context, current->generation);
    co_await session::shutdown_cqg_reconciliation_actors(context, std::chrono::seconds(2));
    // Then every task that borrows the context: a runtime in its tail, a request still waiting
    // for a session's answer (which the stop above closed), a login that made a runtime current
    // after the first look (stopped here in turn).
    const auto until = std::chrono::steady_clock::now() + session::kCqgRuntimeEndWait;
    for (;;) {
        const bool ended = co_await session::wait_cqg_runtimes_ended(context, kCqgStopSlice);
        if (ended) co_return true;
        if (std::chrono::steady_clock::now() >= until) break;
        auto late = co_await session::current_cqg_session_handles(context);
        if (late) co_await session::stop_cqg_runtime_generation(context, late->generation);
    }
    if (logging::log_enabled(logging::Level::Warn, kTarget)) {
        logging::log_event(logging::Level::Warn, kTarget,
                           "CQG session runtime did not end before shutdown", {});
    }
    co_return false;
}

asio::awaitable<Result<void, AdapterRunError>> run_cqg_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const infra::process::TerminationSignal& signal) {
    // The worker's current-session state: its supervisor, registry and generations, for the
    // whole run (the message handler and the stop reach the session through it).
    session::CqgSessionContext session_context(co_await asio::this_coro::executor);
    // What a session's runtime task borrows besides the context; all of it outlives the stop.
    session::CqgSessionPublishers publishers;
    std::optional<messaging::NatsClient> session_client;
    std::optional<WorkerIdentity> session_scope;
    command_runner::CommandRunnerSpec spec;
    spec.log_target = kTarget;
    spec.shutdown_message = "CQG adapter received shutdown signal";
    spec.subjects = session::build_cqg_subjects;
    spec.start = [&](messaging::NatsClient nats,
                     const WorkerIdentity& identity) -> std::shared_ptr<messaging::CommandHandler> {
        session_client.emplace(std::move(nats));
        session_scope.emplace(identity);
        session::CqgConnectServices services{
            session_context,
            ozmira_shared::async::SystemWallClock::instance(),
            publishers,
            ::tessaro::state::accounts::cqg_account_feed::process_cqg_account_feed(),
            ::tessaro::state::accounts::account_state::process_account_store(),
            &*session_client,
            &*session_scope};
        return std::make_shared<api::messaging::handler::CqgRequestHandler>(
            api::messaging::handler::CqgHandlerOptions{}, services);
    };
    // What the run's tasks borrow goes only once none of them is left.
    spec.stop = [&session_context]() -> asio::awaitable<void> {
        (void)co_await stop_cqg_adapter_sessions(session_context);
    };
    spec.stop_on_early_exit = true;
    co_return co_await command_runner::run_command_adapter(std::move(client), config, signal,
                                                           std::move(spec));
}

}  // namespace tessaro::adapters::cqg::services::lifecycle::runner
