// The base of every adapter management snapshot: the user's saved instances and connection
// records as the view shows them, and whether the saved configuration differs from the one the
// running program uses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "state/config_state/packaged_resources_state.hpp"

namespace ozmira_halvo::services::config_services {

// From the saved record `saved`, for the user `user_key`:
// - `instances`: the saved instances with explicit product loaders; `revision`: the saved one.
// - `profiles`, in instance order, for each instance of type exactly "vkm", "cqg" or "ctp": with
//   the user's saved profile, its live record (the first of `connections` of its id and kind) when
//   that agrees with the profile on user name, readiness, environment (but for VKM) and credential
//   revision (the one `applied` holds, or none) and with the instance on display name and
//   endpoint; otherwise the record made from the profile, and the instance is pending. Without a
//   profile, the live record unless the instance is retired.
// - `pending_ids`, in the order first found: the instances the running configuration `running`
//   lacks or holds otherwise (or that were retired since `applied` was applied), and those whose
//   profile is not the one in use.
// - `restart_required`: pending ids, or a saved instance list other than the running one.
// - `loadable_adapter_types`: "vkm", "cqg", and "ctp" while its packaged files are verified.
// The live fields (`runtime_statuses`, `runtime_revision`, `cached_product_ids`) are left for the
// caller.
dtos::broker_connection_dtos::AdapterManagementSnapshot build_adapter_management_snapshot_base(
    const domain::config_dm::AdapterManagementFile& saved,
    const domain::config_dm::RuntimeConfig& running, const std::string& user_key,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& connections,
    const std::optional<domain::config_dm::AdapterManagementFile>& applied,
    const state::config_state::PackagedResourcesState& resources);

}  // namespace ozmira_halvo::services::config_services
