// The monitoring service the start-up creates, and the central task it starts
// ("task:monitoring:central"): the one task that binds the monitoring state to the signed-in
// session and hydrates it, evaluates the rules four times a second, applies every rule and alert
// change in queue order (each answered once), writes every raised alert's file, prunes the history
// by retention, keeps its market-data source on the monitored contracts and pushes the snapshot to
// every window as "monitor-updated" whenever its revision moved.
//
// The service holds the task's command queue (16 places), the shutdown signal the task watches,
// four permits for history reads, the order in which rules-file saves land, and the drained flag
// the exit sequence waits on, raised when the task has ended, however it ended.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/auth_dm/session_dm.hpp"
#include "dtos/monitoring/monitor_dto.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/async/semaphore.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/monitor_services/monitor_rules_file.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::services::monitor_services {

inline constexpr std::size_t kMonitorCommandQueueCapacity = 16;
inline constexpr std::size_t kMonitorHistoryReadPermits = 4;
inline constexpr std::chrono::milliseconds kMonitorTickPeriod{250};
// How long a caller waits for the task's answer to its change.
inline constexpr std::chrono::seconds kMonitorMutationReplyWait{5};

// One change for the central task: the session the caller read and the rule set's revision it
// last saw.
struct MonitorMutationRequest {
    dtos::monitoring::MonitorMutation mutation;
    domain::auth_dm::SessionIdentity identity;
    std::uint64_t expected_revision = 0;
};
// The snapshot after the change, or why it was refused.
using MonitorMutationReply = ozmira_shared::Result<dtos::monitoring::MonitorSnapshot>;
using MonitorCentralQueue =
    infra::runtime::BoundedRequestQueue<MonitorMutationRequest, MonitorMutationReply>;

// The market-data side the central task reaches, registered by the start-up: the route key of the
// serving provider (none without one), the reconciliation of the task's source with the
// contracts it must carry (`sync_monitoring_source`), and the held prices of the monitored
// contracts that have no sample yet, taken as their samples (`sample_held_prices`).
struct MonitoringMarketDataSteps {
    std::function<std::optional<std::string>(const platform::shell::AppHandle&)> route_key;
    std::function<ozmira_shared::Result<void>(
        const platform::shell::AppHandle&, std::optional<std::uint64_t>& held_generation,
        std::uint64_t& revision, std::span<const std::string> symbols)>
        sync_source;
    std::function<void(const platform::shell::AppHandle&, const domain::auth_dm::SessionIdentity&,
                       std::uint64_t now_ms)>
        held_prices;
};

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

// Hands a change to the central task and waits for its answer: "MN0003" once the shutdown signal
// is raised (nothing queued) or when the task dropped the request; "MN0004" when the queue is full
// or closed (no wait for a place) and when 5 seconds pass without an answer (logged with the
// expected revision; the task may still apply the change, which the next "monitor-updated" shows).
boost::asio::awaitable<MonitorMutationReply> await_monitor_mutation_reply(
    MonitorMutationRequest request, const MonitorService& service);

// Creates the service and starts the central task on the program's runtime; the drained flag is
// raised when the task returns. Does not wait for the task.
std::shared_ptr<MonitorService> new_monitor_service_queue(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::monitor_services
