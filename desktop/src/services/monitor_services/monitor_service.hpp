// The monitoring service, in the form the program's start and exit need until the monitoring
// rules are built: a shutdown signal that the service's tasks watch, and the history-drained flag
// that its alert-history writer raises once it has flushed after the signal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "ozmira_shared/async/watch.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::monitor_services {

class MonitorService {
public:
    MonitorService() : shutdown_(false), history_drained_(false) {}
    MonitorService(const MonitorService&) = delete;
    MonitorService& operator=(const MonitorService&) = delete;

    // Sets the shutdown signal and wakes everything that watches it. Idempotent.
    void request_shutdown();
    bool shutdown_requested() const;
    ozmira_shared::async::WatchReceiver<bool> watch_shutdown() { return shutdown_.subscribe(); }

    // Raised by the history writer once it has flushed after the shutdown signal.
    void mark_history_drained();
    bool history_drained() const;
    // Completes once the flag is raised.
    boost::asio::awaitable<void> wait_history_drained();

private:
    ozmira_shared::async::Watch<bool> shutdown_;
    ozmira_shared::async::Watch<bool> history_drained_;
};

// Creates the service and starts its tasks on the program's runtime. The alert-history writer
// has nothing to write yet: on the shutdown signal it reports itself drained.
std::shared_ptr<MonitorService> new_monitor_service_queue(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::monitor_services
