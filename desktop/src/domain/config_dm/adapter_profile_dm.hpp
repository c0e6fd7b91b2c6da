// A user's adapter management file "adapter_instances.json": the user's adapter instances, the
// broker login profile of each, the ids of retired instances and a revision that every change
// raises.
//
// The file and the profiles admit no members of other names: an unknown member makes the file
// unreadable, as a damaged one. Everything is written, the maps and the set in ascending key
// order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "domain/general_dm/settings_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::config_dm {

// The broker login of one connection of one application user.
struct ManagedAdapterProfile {
    std::string broker_username;
    general_dm::AppEnvironment environment = general_dm::AppEnvironment::production;
    bool credentials_ready = false;                    // a password is in the credential store
    std::optional<std::uint32_t> credential_revision;  // never above the file's revision

    friend bool operator==(const ManagedAdapterProfile&, const ManagedAdapterProfile&) = default;
};

// Profiles by application user, then by connection id.
using ManagedAdapterProfiles = std::map<std::string, std::map<std::string, ManagedAdapterProfile>>;

struct AdapterManagementFile {
    std::string runtime_id;  // the packaged runtime the file belongs to
    std::uint32_t revision = 0;
    std::vector<AdapterInstanceConfig> instances;
    ManagedAdapterProfiles profiles;
    std::set<std::string> retired_ids;
    bool vkm_endpoints_migrated = false;

    friend bool operator==(const AdapterManagementFile&, const AdapterManagementFile&) = default;
};

// The connection record an instance and the user's profile of it make before anything is known of
// the connection: the instance's id, kind (its adapter type read in any ASCII letter case), name
// and endpoint (none without one; the market-data endpoint is not the broker's API), the profile's
// user name and readiness, "configured", not enabled, no round trip, accounts or error. A VKM
// instance's "environment" setting of exactly "demo" or "production" chooses its environment;
// every other value, kind or missing setting takes the profile's. Only for an instance whose type
// names a kind (one that passed the instance rules); another is read as vkm.
broker_connection_dm::BrokerConnectionRecord materialize_managed_profile(
    const ManagedAdapterProfile& profile, const AdapterInstanceConfig& instance);

}  // namespace ozmira_halvo::domain::config_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::ManagedAdapterProfile> {
    using T = ozmira_halvo::domain::config_dm::ManagedAdapterProfile;
    static constexpr auto decl =
        record<T>("ManagedAdapterProfile")
            .declared_at({"ozmira_halvo::domain::config_dm::adapter_profile_dm",
                          "domain/config_dm/adapter_profile_dm.hpp", 25, 1})
            .deny_unknown_members()
            .members(field("broker_username", &T::broker_username),
                     field("environment", &T::environment),
                     field("credentials_ready", &T::credentials_ready),
                     field("credential_revision", &T::credential_revision).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::AdapterManagementFile> {
    using T = ozmira_halvo::domain::config_dm::AdapterManagementFile;
    static constexpr auto decl =
        record<T>("AdapterManagementFile")
            .deny_unknown_members()
            .members(field("runtime_id", &T::runtime_id), field("revision", &T::revision),
                     field("instances", &T::instances), field("profiles", &T::profiles),
                     field("retired_ids", &T::retired_ids).defaulted(),
                     field("vkm_endpoints_migrated", &T::vkm_endpoints_migrated).defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::config_dm::AdapterManagementFile);
