// The monitoring service the start-up creates: the central task's command queue (16 places,
// "task:monitoring:central"), the shutdown signal the task watches, four permits for history reads,
// the order in which rules-file saves land, and the drained flag the exit sequence waits on, which
// is raised when the central task has ended, however it ended. So far the task serves the
// clean-up after strategy contract deletions (one request at a time, each removing the rules
// scheduled for removal) until the shutdown signal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/auth_dm/session_dm.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/async/semaphore.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/monitor_services/monitor_rules_file.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::services::monitor_services {

// A clean-up after strategy contract deletions: the first rule awaiting removal, the session it
// belongs to and the rule set's revision when it was read.
struct StrategyCleanupRequest {
    std::string rule_id;
    domain::auth_dm::SessionIdentity identity;
    std::uint64_t config_revision = 0;
};
inline constexpr std::size_t kMonitorCommandQueueCapacity = 16;
inline constexpr std::size_t kMonitorHistoryReadPermits = 4;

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

    // Raised once the central task has ended.
    void mark_history_drained();
    bool history_drained() const;
    // Completes once the flag is raised.
    boost::asio::awaitable<void> wait_history_drained();

    // The central task's queue; none until the task runs (a service made without it).
    void set_central_queue(MonitorCentralQueue queue) { central_.emplace(std::move(queue)); }
    const std::optional<MonitorCentralQueue>& central_queue() const { return central_; }

    // A permit for one history read, taken without waiting ("MN0004" when all four are taken);
    // held until the read's job has ended.
    ozmira_shared::Result<ozmira_shared::async::SemaphorePermit> try_history_read_permit();
    // Saves of the rules file land in the order they were handed over.
    MonitorRulesSaveOrder& rules_save_order() { return rules_save_order_; }

private:
    std::optional<MonitorCentralQueue> central_;
    ozmira_shared::async::Semaphore history_reads_{kMonitorHistoryReadPermits};
    MonitorRulesSaveOrder rules_save_order_;
    ozmira_shared::async::Watch<bool> shutdown_;
    ozmira_shared::async::Watch<bool> history_drained_;
};

// The request handed to the central task without waiting for a slot (a full or closed queue:
// "MN0004"; no task: "MN0003") and its answer awaited for 5 seconds at most ("MN0004" after).
boost::asio::awaitable<ozmira_shared::Result<state::monitoring::MonitorCleanupStatus>>
await_monitor_mutation_reply(StrategyCleanupRequest request, const MonitorService& service);

// Creates the service and starts the central task on the program's runtime; the drained flag is
// raised when the task returns. Does not wait for the task.
std::shared_ptr<MonitorService> new_monitor_service_queue(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::monitor_services
