#include "services/broker_services/adapter_runtime_supervisor.hpp"

#include <fmt/format.h>

#include <mutex>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::services::broker_services {

namespace {
constexpr const char* kTarget = "ozmira_halvo::services::broker_services::adapter_runtime_supervisor";
}

void TessaroRuntimeSupervisor::register_driver(std::shared_ptr<AdapterDriver> driver) {
    std::unique_lock lock(drivers_mutex_);
    const auto kind = driver->kind();
    drivers_.insert_or_assign(kind, std::move(driver));
}

std::shared_ptr<AdapterDriver> TessaroRuntimeSupervisor::driver_for(TessaroKind kind) const {
    std::shared_lock lock(drivers_mutex_);
    auto it = drivers_.find(kind);
    return it == drivers_.end() ? nullptr : it->second;
}

void TessaroRuntimeSupervisor::insert_runtime(std::string connection_id, TessaroRuntimeEntry entry) {
    std::unique_lock lock(runtimes_mutex_);
    runtimes_.insert_or_assign(std::move(connection_id), entry);
}

void TessaroRuntimeSupervisor::remove_runtime(const std::string& connection_id) {
    std::unique_lock lock(runtimes_mutex_);
    runtimes_.erase(connection_id);
}

std::vector<std::pair<std::string, TessaroRuntimeEntry>> TessaroRuntimeSupervisor::runtimes() const {
    std::shared_lock lock(runtimes_mutex_);
    return {runtimes_.begin(), runtimes_.end()};
}

boost::asio::awaitable<std::optional<ozmira_shared::error::ApiError>> disconnect_all_broker_runtimes(
    std::shared_ptr<TessaroRuntimeSupervisor> supervisor) {
    using domain::broker_connection_dm::tessaro_kind_name;
    std::optional<ozmira_shared::error::ApiError> first;
    const auto table = supervisor->runtimes();  // named: the loop waits inside
    for (const auto& [connection_id, entry] : table) {
        std::optional<ozmira_shared::error::ApiError> error;
        if (auto driver = supervisor->driver_for(entry.adapter_kind)) {
            auto disconnected = co_await driver->disconnect(connection_id);
            supervisor->remove_runtime(connection_id);
            if (!disconnected) error = std::move(disconnected).error();
        } else {
            error = ozmira_shared::error::api_error_from_code("KQ0004").with_message(
                fmt::format("No adapter driver registered for '{}'", tessaro_kind_name(entry.adapter_kind)));
        }
        if (!error) continue;
        OZ_LOG_WARN(kTarget, "[kq] broker runtime disconnect failed during supervisor cleanup for '{}' (adapter={}): {}",
                    connection_id, tessaro_kind_name(entry.adapter_kind), ozmira_shared::error::to_debug_string(*error));
        if (!first) first = std::move(error);
    }
    co_return first;
}

}  // namespace ozmira_halvo::services::broker_services
