// The blocking-task entry points through which asynchronous callers start, retire and stop
// workers: the supervisor's operations block, so they run on the runtime's blocking pool while
// the caller's task waits without holding a thread.
#include "adapters/worker_supervisor.hpp"
#include "adapters/worker_supervisor_internal.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::infra::adapters {

using ozmira_shared::Err;

boost::asio::awaitable<ozmira_shared::Result<SpawnOutcome>> ensure_worker_task(
    platform::shell::AppHandle app, std::string kind, std::string connection_id,
    ApiError if_task_failed) {
    auto supervisor = app.state<BrokerWorkerSupervisor>();
    auto job = [supervisor, app, kind = std::move(kind), connection_id = std::move(connection_id)] {
        return supervisor->ensure_worker(app, kind, connection_id);
    };
    auto joined = co_await ozmira_shared::async::spawn_blocking(std::move(job));
    if (!joined) co_return Err(std::move(if_task_failed));
    co_return std::move(*joined);
}

boost::asio::awaitable<ozmira_shared::Result<void>> retire_worker_task(
    platform::shell::AppHandle app, std::string kind, std::string connection_id,
    std::optional<AuthDisconnectRequest> route, ApiError if_task_failed) {
    auto supervisor = app.state<BrokerWorkerSupervisor>();
    auto job = [supervisor, kind = std::move(kind), connection_id = std::move(connection_id),
                route = std::move(route)]() -> ozmira_shared::Result<void> {
        const auto& key_kind = route ? route->adapter_type : kind;
        const auto& key_connection = route ? route->connection_id : connection_id;
        std::optional<std::uint64_t> generation;
        if (route) generation = route->worker_generation;
        return supervisor->retire_worker(worker_key(key_kind, key_connection), generation);
    };
    auto joined = co_await ozmira_shared::async::spawn_blocking(std::move(job));
    if (!joined) co_return Err(std::move(if_task_failed));
    co_return std::move(*joined);
}

StopBrokerWorkersOutcome log_worker_shutdown_task_failure(
    ozmira_shared::Result<WorkerShutdownReport, std::string> joined) {
    if (joined) return StopBrokerWorkersOutcome{std::move(*joined), std::nullopt};
    lib::logging::log_fields(lib::logging::Level::Error, kSupervisorTarget,
                             "[BrokerWorker] Blocking shutdown task failed.",
                             {{"error", joined.error()}});
    return StopBrokerWorkersOutcome{std::nullopt,
                                    "broker-worker shutdown task failed: " + joined.error()};
}

boost::asio::awaitable<StopBrokerWorkersOutcome> stop_broker_workers_blocking(
    std::shared_ptr<BrokerWorkerSupervisor> supervisor, bool terminal) {
    if (!supervisor) co_return StopBrokerWorkersOutcome{};
    auto job = [supervisor, terminal] {
        return supervisor->shutdown_all(terminal, terminal
                                                      ? std::chrono::milliseconds(kTerminalDrain)
                                                      : std::chrono::milliseconds(0));
    };
    auto joined = co_await ozmira_shared::async::spawn_blocking(std::move(job));
    if (!joined) co_return log_worker_shutdown_task_failure(Err(std::move(joined).error().detail));
    co_return log_worker_shutdown_task_failure(std::move(*joined));
}

}  // namespace ozmira_halvo::infra::adapters
