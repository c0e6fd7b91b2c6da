/*
 * Moves the supervisor's blocking shutdown onto the blocking pool, so the awaiting coroutine is
 * suspended instead of holding up its thread, and folds a missing supervisor, a failed task and a
 * finished summary into one outcome.
 */
#include "infra/adapters/worker_supervisor.hpp"

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::infra::adapters {

namespace {
constexpr const char* kTarget = "ozmira_halvo::infra::adapters::worker_supervisor";
constexpr std::chrono::seconds kTerminalDrain{2};
}  // namespace

boost::asio::awaitable<StopBrokerWorkersOutcome> stop_broker_workers_blocking(BrokerWorkerSupervisor* supervisor) {
    if (supervisor == nullptr) co_return StopBrokerWorkersOutcome{StopBrokerWorkersOutcome::NoSupervisor{}};
    // The job captures the bare pointer, so the supervisor has to outlive the job itself.
    auto summary = co_await ozmira_shared::async::spawn_blocking(
        [supervisor] { return supervisor->shutdown_all(true, kTerminalDrain); });
    if (!summary) {
        OZ_LOG_ERROR(kTarget, "[BrokerWorker] Blocking shutdown task failed.");
        co_return StopBrokerWorkersOutcome{StopBrokerWorkersOutcome::TaskFailed{}};
    }
    co_return StopBrokerWorkersOutcome{std::move(*summary)};
}

}  // namespace ozmira_halvo::infra::adapters
