// What the rest of the desktop program needs of the broker-worker supervisor: its terminal
// shut-down, which stops every worker process and says what it could not stop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ozmira_shared/platform/managed_child.hpp"

namespace ozmira_halvo::infra::adapters {

using process::managed_child::ChildTerminationOutcome;

struct UnresolvedWorker {
    std::string label;
    ChildTerminationOutcome outcome;
};

struct WorkerShutdownSummary {
    std::vector<std::string> stopped_workers;
    std::vector<UnresolvedWorker> unresolved_workers;
    std::optional<std::string> coordinator_error;
};

class BrokerWorkerSupervisor {
public:
    virtual ~BrokerWorkerSupervisor() = default;
    // Stops every worker; in terminal mode first closes the start fence and waits up to
    // `drain_deadline` for starts, inspections and stops already in flight. Blocking.
    virtual WorkerShutdownSummary shutdown_all(bool terminal, std::chrono::seconds drain_deadline) = 0;
};

struct StopBrokerWorkersOutcome {
    struct NoSupervisor {};
    struct TaskFailed {};
    std::variant<NoSupervisor, TaskFailed, WorkerShutdownSummary> value;
};

// The terminal shut-down with a 2-second drain, on the blocking pool of the calling task's
// runtime. A null supervisor is one that is not registered. A blocking task that fails is logged
// ("[BrokerWorker] Blocking shutdown task failed.").
boost::asio::awaitable<StopBrokerWorkersOutcome> stop_broker_workers_blocking(BrokerWorkerSupervisor* supervisor);

}  // namespace ozmira_halvo::infra::adapters
