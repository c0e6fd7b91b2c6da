#include "services/config_services/adapter_startup_service.hpp"

#include <algorithm>

#include "domain/config_dm/adapter_instance_rules.hpp"

namespace ozmira_halvo::services::config_services {

namespace {

namespace bc = domain::broker_connection_dm;
using domain::config_dm::AdapterInstanceConfig;
using domain::config_dm::AdapterManagementFile;
using domain::config_dm::ManagedAdapterProfile;

const ManagedAdapterProfile* profile_of(const AdapterManagementFile& record,
                                        const std::string& user_key,
                                        const std::string& connection_id) {
    const auto user = record.profiles.find(user_key);
    if (user == record.profiles.end()) return nullptr;
    const auto profile = user->second.find(connection_id);
    return profile == user->second.end() ? nullptr : &profile->second;
}

// Whether the running program uses `instance` as saved: the same instance runs, and it was not
// retired since the record in use was applied.
bool runs_as_saved(const AdapterInstanceConfig& instance, const AdapterManagementFile& saved,
                   const domain::config_dm::RuntimeConfig& running,
                   const std::optional<AdapterManagementFile>& applied) {
    const auto found = std::find_if(
        running.adapter_instances.begin(), running.adapter_instances.end(),
        [&](const AdapterInstanceConfig& i) { return i.connection_id == instance.connection_id; });
    if (found == running.adapter_instances.end() || *found != instance) return false;
    return !saved.retired_ids.contains(instance.connection_id) ||
           (applied && applied->retired_ids.contains(instance.connection_id));
}

// Whether the live record still shows the saved profile: the same login, and the password stored
// under the profile is the one the record in use was applied with.
bool live_shows_profile(const bc::BrokerConnectionRecord& live,
                        const ManagedAdapterProfile& profile, const AdapterInstanceConfig& instance,
                        const std::string& user_key,
                        const std::optional<AdapterManagementFile>& applied) {
    const ManagedAdapterProfile* in_use =
        applied ? profile_of(*applied, user_key, instance.connection_id) : nullptr;
    const bool same_password = in_use && in_use->credential_revision
                                   ? profile.credential_revision == in_use->credential_revision
                                   : !profile.credential_revision;
    const auto made = domain::config_dm::materialize_managed_profile(profile, instance);
    return live.broker_username == profile.broker_username &&
           (live.adapter_kind == bc::TessaroKind::vkm || live.environment == profile.environment) &&
           live.credentials_ready == profile.credentials_ready && same_password &&
           live.display_name == instance.display_name && live.api_endpoint == made.api_endpoint;
}

void add_pending(std::vector<std::string>& pending, const std::string& connection_id) {
    if (std::find(pending.begin(), pending.end(), connection_id) == pending.end())
        pending.push_back(connection_id);
}

}  // namespace

dtos::broker_connection_dtos::AdapterManagementSnapshot build_adapter_management_snapshot_base(
    const AdapterManagementFile& saved, const domain::config_dm::RuntimeConfig& running,
    const std::string& user_key, const std::vector<bc::BrokerConnectionRecord>& connections,
    const std::optional<AdapterManagementFile>& applied,
    const state::config_state::PackagedResourcesState& resources) {
    dtos::broker_connection_dtos::AdapterManagementSnapshot snapshot;
    for (const auto& instance : saved.instances) {
        if (!runs_as_saved(instance, saved, running, applied))
            add_pending(snapshot.pending_ids, instance.connection_id);
        const auto kind = bc::tessaro_kind_from_name(instance.adapter_type);
        if (!kind || *kind == bc::TessaroKind::tt) continue;
        const auto live = std::find_if(
            connections.begin(), connections.end(), [&](const bc::BrokerConnectionRecord& r) {
                return r.connection_id == instance.connection_id && r.adapter_kind == *kind;
            });
        const ManagedAdapterProfile* profile = profile_of(saved, user_key, instance.connection_id);
        if (profile) {
            if (live != connections.end() &&
                live_shows_profile(*live, *profile, instance, user_key, applied)) {
                snapshot.profiles.push_back(*live);
            } else {
                snapshot.profiles.push_back(
                    domain::config_dm::materialize_managed_profile(*profile, instance));
                add_pending(snapshot.pending_ids, instance.connection_id);
            }
        } else if (live != connections.end() &&
                   !saved.retired_ids.contains(instance.connection_id)) {
            snapshot.profiles.push_back(*live);
        }
    }
    snapshot.instances = saved.instances;
    domain::config_dm::normalize_product_loaders(snapshot.instances);
    snapshot.restart_required =
        !snapshot.pending_ids.empty() || saved.instances != running.adapter_instances;
    snapshot.revision = saved.revision;
    for (const auto kind : bc::loadable_adapter_kinds) {
        if (state::config_state::is_loadable_adapter_kind(resources, kind))
            snapshot.loadable_adapter_types.emplace_back(bc::tessaro_kind_name(kind));
    }
    return snapshot;
}

}  // namespace ozmira_halvo::services::config_services
