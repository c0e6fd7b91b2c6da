#include "services/monitor_services/monitor_service.hpp"

#include <chrono>

#include "infra/runtime/serial_request_owner.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/monitor_services/monitor_repository.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::services::monitor_services {
namespace async = ozmira_shared::async;

void MonitorService::request_shutdown() {
    shutdown_.send(true);
}

bool MonitorService::shutdown_requested() const {
    return *shutdown_.borrow();
}

void MonitorService::mark_history_drained() {
    history_drained_.send(true);
}

bool MonitorService::history_drained() const {
    return *history_drained_.borrow();
}

boost::asio::awaitable<void> MonitorService::wait_history_drained() {
    auto drained = history_drained_.subscribe();
    while (!*drained.borrow_and_update()) {
        auto changed = co_await drained.changed();
        if (!changed) co_return;
    }
}

ozmira_shared::Result<async::SemaphorePermit> MonitorService::try_history_read_permit() {
    auto permit = history_reads_.try_acquire();
    if (!permit) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0004"));
    return std::move(*permit);
}

namespace {

using CleanupReply = ozmira_shared::Result<state::monitoring::MonitorCleanupStatus>;

CleanupReply clean_up_strategy_rules(const std::weak_ptr<platform::shell::AppCore>& weak,
                                     StrategyCleanupRequest request) {
    auto core = weak.lock();
    const auto monitor =
        core ? platform::shell::AppHandle(core).try_state<state::monitoring::MonitorState>()
             : nullptr;
    if (!monitor) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0003"));
    // Inside the gate, for the session that asked only: a logout that has ended it but not yet
    // reset the monitoring leaves its rules alone.
    const platform::shell::AppHandle app(core);
    auto removed = app.state<state::auth_state::SessionState>()->run_if_current(
        request.identity, [&] { return monitor->remove_rules_pending_removal(request.identity); });
    if (!removed) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0003"));
    return std::move(*removed);
}

}  // namespace

boost::asio::awaitable<CleanupReply> await_monitor_mutation_reply(StrategyCleanupRequest request,
                                                                  const MonitorService& service) {
    using infra::runtime::RequestQueueError;
    const auto& queue = service.central_queue();
    if (!queue) co_return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0003"));
    // No wait for a slot: a busy task is not waited for twice.
    auto answer = co_await queue->request_reply(std::move(request), std::chrono::seconds(0),
                                                std::chrono::seconds(5));
    if (!answer) co_return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0004"));
    co_return std::move(*answer);
}

namespace {

// Raises the drained flag as the central task ends, also when it ends by an exception or an
// abort (its frame is destroyed then too).
struct DrainedOnEnd {
    explicit DrainedOnEnd(std::weak_ptr<MonitorService> owner) : service(std::move(owner)) {}
    std::weak_ptr<MonitorService> service;
    DrainedOnEnd(const DrainedOnEnd&) = delete;
    DrainedOnEnd& operator=(const DrainedOnEnd&) = delete;
    ~DrainedOnEnd() {
        if (auto live = service.lock()) live->mark_history_drained();
    }
};

// The central task as far as it is built: its queue's requests served one at a time until the
// shutdown signal.
boost::asio::awaitable<void> monitoring_central_task_poll(
    std::weak_ptr<MonitorService> service, async::WatchReceiver<bool> shutdown,
    std::weak_ptr<platform::shell::AppCore> core,
    async::Receiver<infra::runtime::QueuedRequest<StrategyCleanupRequest, CleanupReply>> requests) {
    const DrainedOnEnd drained(std::move(service));
    infra::runtime::SerialQueueOptions<CleanupReply> options;
    options.task_failed = [](const ozmira_shared::async::JoinError&) -> CleanupReply {
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0004"));
    };
    (void)co_await async::select(
        monitor_shutdown_raised(std::move(shutdown)),
        infra::runtime::run_serial_request_queue<StrategyCleanupRequest, CleanupReply>(
            std::move(requests), core, &clean_up_strategy_rules, std::move(options)));
    // Whatever fired and is not yet written gets one last chance, inside the exit's wait.
    const auto live = core.lock();
    if (!live || !platform::shell::AppHandle(live).try_state<state::monitoring::MonitorState>())
        co_return;
    auto drained_alerts = co_await async::timeout(
        kMonitorIoWait, drain_pending_alerts(platform::shell::AppHandle(live)));
    if (!drained_alerts || !*drained_alerts)
        log_monitor_warning({"Pending unpublished alerts could not be drained before exit",
                             "monitor_history_shutdown"});
}

}  // namespace

std::shared_ptr<MonitorService> new_monitor_service_queue(const platform::shell::AppHandle& app) {
    auto service = std::make_shared<MonitorService>();
    auto [queue, requests] =
        infra::runtime::bounded_request_queue<StrategyCleanupRequest, CleanupReply>(
            "task:monitoring:central", kMonitorCommandQueueCapacity);
    service->set_central_queue(std::move(queue));
    app.runtime()
        .spawn(monitoring_central_task_poll(service, service->watch_shutdown(), app.core(),
                                            std::move(requests)))
        .detach();
    return service;
}

}  // namespace ozmira_halvo::services::monitor_services
