#include "services/orders/operation_registry.hpp"

#include <atomic>
#include <memory>

#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::services::orders::operation_registry {
namespace {

struct Registry {
    WorkerRuntimeIdentity route;
};

std::atomic<Registry*> g_registry{nullptr};

}  // namespace

Result<void> new_operation_registry(const WorkerRuntimeIdentity& identity) {
    auto candidate = std::make_unique<Registry>(Registry{identity});
    Registry* expected = nullptr;
    if (!g_registry.compare_exchange_strong(expected, candidate.get())) {
        return Err(ozmira_shared::error::api_error_from_code("OR0001").with_key("OR0001.operationInvalid"));
    }
    candidate.release();  // lives for the rest of the process
    return Ok;
}

std::optional<WorkerRuntimeIdentity> registry_route_identity() {
    const Registry* registry = g_registry.load();
    if (registry == nullptr || registry->route.worker_generation == 0) return std::nullopt;
    return registry->route;
}

}  // namespace tessaro::services::orders::operation_registry
