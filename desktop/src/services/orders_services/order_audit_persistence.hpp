// What the exit sequence needs of the order audit persistence: its drain. The persistence itself
// (the daily audit files and their writers) registers an implementation of this interface as
// managed state; until it does, there is nothing to drain.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::orders_services {

struct AuditDrainResult {
    std::size_t completed_workers = 0;
    std::size_t timed_out_workers = 0;
    friend bool operator==(const AuditDrainResult&, const AuditDrainResult&) = default;
};

class OrderAuditPersistence {
public:
    virtual ~OrderAuditPersistence() = default;
    // Closes admission, then waits within `budget` (counted from the call) for the start-up to
    // finish and then for the writers to drain; a start-up still running counts as one more
    // timed-out writer. Blocking.
    virtual AuditDrainResult drain_on_exit(std::chrono::milliseconds budget) = 0;
};

// The drain of the registered persistence within 3 seconds; none registered drains nothing.
AuditDrainResult drain_order_audit_on_exit(
    const platform::shell::AppHandle& app,
    std::chrono::milliseconds budget = std::chrono::milliseconds(3000));

}  // namespace ozmira_halvo::services::orders_services
