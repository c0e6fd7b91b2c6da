#include "services/monitor_services/monitor_service.hpp"

#include "ozmira_shared/async/runtime.hpp"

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

}  // namespace

std::shared_ptr<MonitorService> new_monitor_service_queue(const platform::shell::AppHandle& app) {
    auto service = std::make_shared<MonitorService>();
    app.runtime().spawn(history_writer(service, service->watch_shutdown())).detach();
    return service;
}

}  // namespace ozmira_halvo::services::monitor_services
