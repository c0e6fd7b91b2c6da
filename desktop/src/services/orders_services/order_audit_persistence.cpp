#include "services/orders_services/order_audit_persistence.hpp"

namespace ozmira_halvo::services::orders_services {

AuditDrainResult drain_order_audit_on_exit(const platform::shell::AppHandle& app,
                                           std::chrono::milliseconds budget) {
    auto persistence = app.try_state<OrderAuditPersistence>();
    if (!persistence) return {};
    return persistence->drain_on_exit(budget);
}

}  // namespace ozmira_halvo::services::orders_services
