#include "services/monitor_services/monitor_service.hpp"

#include <chrono>

#include "infra/runtime/serial_request_owner.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"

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

namespace {

boost::asio::awaitable<void> history_writer(std::weak_ptr<MonitorService> service,
                                            async::WatchReceiver<bool> shutdown) {
    while (!*shutdown.borrow_and_update()) {
        auto changed = co_await shutdown.changed();
        if (!changed) co_return;
    }
    if (auto live = service.lock()) live->mark_history_drained();
}

using CleanupReply = ozmira_shared::Result<state::monitoring::MonitorCleanupStatus>;

CleanupReply clean_up_strategy_rules(const std::weak_ptr<platform::shell::AppCore>& weak,
                                     StrategyCleanupRequest request) {
    auto core = weak.lock();
    const auto monitor =
        core ? platform::shell::AppHandle(core).try_state<state::monitoring::MonitorState>()
             : nullptr;
    if (!monitor) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0003"));
    return monitor->remove_rules_pending_removal(request.identity);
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

std::shared_ptr<MonitorService> new_monitor_service_queue(const platform::shell::AppHandle& app) {
    auto service = std::make_shared<MonitorService>();
    app.runtime().spawn(history_writer(service, service->watch_shutdown())).detach();
    auto [queue, requests] =
        infra::runtime::bounded_request_queue<StrategyCleanupRequest, CleanupReply>(
            "task:monitoring:central", 64);
    infra::runtime::SerialQueueOptions<CleanupReply> options;
    options.task_failed = [](const ozmira_shared::async::JoinError&) -> CleanupReply {
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0004"));
    };
    std::weak_ptr<platform::shell::AppCore> weak = app.core();
    app.runtime()
        .spawn(infra::runtime::run_serial_request_queue<StrategyCleanupRequest, CleanupReply>(
            std::move(requests), weak, &clean_up_strategy_rules, std::move(options)))
        .detach();
    service->set_central_queue(std::move(queue));
    return service;
}

}  // namespace ozmira_halvo::services::monitor_services
