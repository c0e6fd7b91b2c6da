// The monitoring service, in the form the program's start and exit need until the monitoring
// rules are built: a shutdown signal that the service's tasks watch, the history-drained flag
// that its alert-history writer raises once it has flushed after the signal, and the central
// task's queue ("task:monitoring:central"), which so far serves the clean-up after strategy
// contract deletions: one request at a time, each removing the rules scheduled for removal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/auth_dm/session_dm.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::services::monitor_services {

// A clean-up after strategy contract deletions: the first rule awaiting removal, the session it
// belongs to and the rule set's revision when it was read.
struct StrategyCleanupRequest {
    std::string rule_id;
    domain::auth_dm::SessionIdentity identity;
    std::uint64_t config_revision = 0;
};
using MonitorCentralQueue = infra::runtime::BoundedRequestQueue<
    StrategyCleanupRequest, ozmira_shared::Result<state::monitoring::MonitorCleanupStatus>>;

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

    // The central task's queue; none until the task runs (a service made without it).
    void set_central_queue(MonitorCentralQueue queue) { central_.emplace(std::move(queue)); }
    const std::optional<MonitorCentralQueue>& central_queue() const { return central_; }

private:
    std::optional<MonitorCentralQueue> central_;
    ozmira_shared::async::Watch<bool> shutdown_;
    ozmira_shared::async::Watch<bool> history_drained_;
};

// The request handed to the central task without waiting for a slot (a full or closed queue:
// "MN0004"; no task: "MN0003") and its answer awaited for 5 seconds at most ("MN0004" after).
boost::asio::awaitable<ozmira_shared::Result<state::monitoring::MonitorCleanupStatus>>
await_monitor_mutation_reply(StrategyCleanupRequest request, const MonitorService& service);

// Creates the service and starts its tasks on the program's runtime. The alert-history writer
// has nothing to write yet: on the shutdown signal it reports itself drained.
std::shared_ptr<MonitorService> new_monitor_service_queue(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::monitor_services
