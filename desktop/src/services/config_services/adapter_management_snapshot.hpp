// What the adapter management view is shown, and how it learns that it changed: the snapshot the
// management coordinator answers (the saved instances with their connection records, each
// instance's runtime phase, the products of the live catalogue, the process-wide snapshot order),
// the instances whose connection was not retired, the adapter session token of a connection, and
// the "adapter-management-changed" notice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::auth_state {
class SessionState;
}
namespace ozmira_halvo::state::broker_state {
class BrokerMetadataState;
}
namespace ozmira_halvo::state::config_state {
class RuntimeConfigState;
}

namespace ozmira_halvo::services::config_services {

// `instances` in their order without those whose connection is in the runtime configuration
// state's invalidated set (retired and neither connected nor loaded since).
std::vector<domain::config_dm::AdapterInstanceConfig> retain_unretired_instances(
    std::vector<domain::config_dm::AdapterInstanceConfig> instances,
    const state::config_state::RuntimeConfigState& runtime);

// The snapshot of `record`, the user `user_key`'s saved data, with the configuration in use
// ("AM0001.runtimeUnavailable" when none is loaded): the base
// (`build_adapter_management_snapshot_base` over every live connection record, then `stored`, and
// `applied`, the record applied before), every connection's runtime phase, the connection ids of
// the stored catalogues as `cached_product_ids`, and a new `runtime_revision`. Run under the route
// fence's lock.
ozmira_shared::Result<dtos::broker_connection_dtos::AdapterManagementSnapshot>
adapter_management_snapshot(
    const platform::shell::AppHandle& app, const domain::config_dm::AdapterManagementFile& record,
    const std::string& user_key,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& stored,
    const std::optional<domain::config_dm::AdapterManagementFile>& applied);

// The token of the one adapter session the session state holds for (`adapter_kind`,
// `connection_id`); "AU0109.sessionUnavailable" when it holds none.
ozmira_shared::Result<std::string> adapter_session_token(
    const state::auth_state::SessionState& session, std::string_view adapter_kind,
    std::string_view connection_id);

// The registered live product catalogue (the program stops when none is registered).
std::shared_ptr<state::broker_state::BrokerMetadataState> broker_metadata_state_handle(
    const platform::shell::AppHandle& app);

// A connection together with the adapter revision its caller works under (none: the connection
// had none, so no work of the caller's can be current on it).
struct AdapterLease {
    std::string connection_id;
    std::optional<std::uint64_t> token;
};

// Tells every window that adapter management changed. Under the route fence's lock: every
// lease's route advances (in order, saturating); then, while the program accepts work and
// `user_name` is the signed-in user, each lease still current for its connection whose
// connection is invalidated gets the runtime phase "failed" (its work ended without a runtime).
// Then, the lock released, "adapter-management-changed" goes out with a null payload.
void emit_adapter_management_changed(const platform::shell::AppHandle& app,
                                     const std::string& user_name,
                                     const std::vector<AdapterLease>& leases);

}  // namespace ozmira_halvo::services::config_services
