#include "services/lifecycle/command_runner.hpp"

#include <random>
#include <variant>

#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/lifecycle/worker_disconnect.hpp"

namespace tessaro::services::lifecycle::command_runner {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
namespace disconnect = worker_disconnect;
using infra::messaging::start_command_subscriptions;
using infra::messaging::TaskEnd;
using infra::messaging::TaskSet;

namespace {

enum class StopCause : std::uint8_t { Disconnect, TaskEnded, Signal };

struct Stop {
    StopCause cause;
    Result<void, AdapterRunError> outcome;
};

using Branch = std::function<asio::awaitable<Stop>()>;

Stop take(std::variant<Stop, Stop, Stop>&& winner) {
    switch (winner.index()) {
        case 0:
            return std::get<0>(std::move(winner));
        case 1:
            return std::get<1>(std::move(winner));
        default:
            return std::get<2>(std::move(winner));
    }
}

// None of the three waits may starve the others: each wait starts its race from a randomly
// chosen branch (the kit's select resolves ties by position).
asio::awaitable<Stop> race_fairly(const Branch& a, const Branch& b, const Branch& c) {
    thread_local std::minstd_rand random{std::random_device{}()};
    // Each awaited result is bound to a variable of its own: g++ 12 mishandles temporaries that
    // share a full expression with a co_await.
    switch (random() % 3) {
        case 0: {
            auto winner = co_await async::select(a(), b(), c());
            co_return take(std::move(winner));
        }
        case 1: {
            auto winner = co_await async::select(b(), c(), a());
            co_return take(std::move(winner));
        }
        default: {
            auto winner = co_await async::select(c(), a(), b());
            co_return take(std::move(winner));
        }
    }
}

// Everything up to the stop of the adapter's services; `started` tells whether they were started.
asio::awaitable<Result<void, AdapterRunError>> serve(
    NatsClient client, const AppConfig& config, const infra::process::TerminationSignal& signal,
    const CommandRunnerSpec& spec, bool& started) {
    auto identity = build_worker_identity(config.tessaro, config.broker_instance);
    if (!identity) co_return Err(AdapterRunError::api(std::move(identity).error()));

    auto listener = co_await disconnect::subscribe_shared_disconnect(client, config);
    if (!listener) co_return Err(AdapterRunError::api(std::move(listener).error()));

    started = true;
    std::shared_ptr<CommandHandler> handler = spec.start(client, *identity);

    auto subjects = spec.subjects(*identity);
    if (!subjects) co_return Err(AdapterRunError::api(std::move(subjects).error()));

    TaskSet tasks;
    auto subscribed =
        co_await start_command_subscriptions(client, std::move(*subjects), handler, tasks);
    if (!subscribed) {
        if (logging::log_enabled(logging::Level::Error, spec.log_target)) {
            const logging::LogField fields[] = {{"error", subscribed.error()}};
            logging::log_event(logging::Level::Error, spec.log_target, "Subscriber task failed",
                               fields);
        }
        co_return Err(AdapterRunError::subscriber_failed(std::move(subscribed).error()));
    }

    const Branch on_disconnect = [&]() -> asio::awaitable<Stop> {
        auto handled = co_await disconnect::handle_shared_disconnect_request(*listener);
        if (!handled)
            co_return Stop{StopCause::Disconnect,
                           Err(AdapterRunError::api(std::move(handled).error()))};
        co_return Stop{StopCause::Disconnect, Ok};
    };
    const Branch on_task_end = [&]() -> asio::awaitable<Stop> {
        TaskEnd ended = co_await tasks.next_end();
        if (ended.failed)
            co_return Stop{StopCause::TaskEnded,
                           Err(AdapterRunError::task_failed(std::move(ended.text)))};
        // The client reconnects without limit, so a command subscription ends only when the
        // connection is closed for good: the worker can no longer be reached, which is a failure.
        co_return Stop{StopCause::TaskEnded,
                       Err(AdapterRunError::task_failed("a command subscription ended"))};
    };
    const Branch on_signal = [&]() -> asio::awaitable<Stop> {
        co_await signal.received();
        co_return Stop{StopCause::Signal, Ok};
    };

    Stop stop = co_await race_fairly(on_disconnect, on_task_end, on_signal);
    if (stop.cause == StopCause::Signal) OZ_LOG_INFO(spec.log_target, "{}", spec.shutdown_message);

    co_await tasks.shutdown();
    co_return std::move(stop.outcome);
}

}  // namespace

asio::awaitable<Result<void, AdapterRunError>> run_command_adapter(
    NatsClient client, const AppConfig& config, const infra::process::TerminationSignal& signal,
    CommandRunnerSpec spec) {
    bool started = spec.stop_on_early_exit;
    Result<void, AdapterRunError> outcome =
        co_await serve(std::move(client), config, signal, spec, started);
    if (started && spec.stop) co_await spec.stop();
    co_return outcome;
}

}  // namespace tessaro::services::lifecycle::command_runner
