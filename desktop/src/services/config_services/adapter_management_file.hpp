// Each user's adapter management file, "<app config>/<user>/adapter_instances.json": reading it,
// writing it, opening it (or creating it the first time the user's adapter data is needed) and the
// one-time migration of the VKM instances' endpoints.
//
// Every failure is AM0001: "AM0001.storageFailure" for a file that cannot be read or written, one
// that is inconsistent (another runtime, instances that break the saved-instance rules, profiles
// without their instance or with a damaged login or revision) and a revision that cannot grow;
// "AM0001.invalidConfiguration" for a migration whose result breaks the saved-instance rules. The
// cause is not passed on (it is logged, with the file's path). Every write keeps the file it
// replaces among the newest 30 backups ("backup/<local time>_adapter_instances.json" beside it).
// A damaged file is never repaired or overwritten by a read: the newest backup that passes every
// rule is read in its place (another runtime's backup never does), until a save replaces the file;
// without one, the read fails. Nothing is written before a step that fails, and every write is
// atomic, so the file on disk is the old one or the whole new one.
//
// The operations block on file input and output: callers run them on the blocking pool, one at a
// time per user (the adapter management queue serialises them).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "domain/general_dm/settings_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::services::config_services {

using domain::config_dm::AdapterManagementFile;
using domain::config_dm::RuntimeConfig;
using ozmira_shared::Result;
using ozmira_shared::error::ApiError;

// The file read from `text` and checked against the packaged configuration (the strict record,
// the same runtime id, the saved-instance rules, the profiles), or "AM0001.storageFailure".
Result<AdapterManagementFile, ApiError> parse_adapter_instances_text(std::string_view text,
                                                                     const RuntimeConfig& packaged);

// The file at `path`, none when it (or its folder) does not exist, or "AM0001.storageFailure" for
// any other failure to read it. A file that does not pass parse_adapter_instances_text is replaced
// by its newest backup that does; none: "AM0001.storageFailure". Each refused file is a WARN line
// naming it and the rule it breaks.
Result<std::optional<AdapterManagementFile>, ApiError> parse_saved_adapter_instances(
    const std::filesystem::path& path, const RuntimeConfig& packaged);

// As parse_saved_adapter_instances, with a missing file read as a fresh one: the packaged
// runtime id and instances, revision 0, no profiles, no retired ids, not migrated.
Result<AdapterManagementFile, ApiError> read_saved_adapter_instances(
    const std::filesystem::path& path, const RuntimeConfig& packaged);

// Replaces the file at `path` with `file` atomically (indented JSON), the replaced file copied to
// the backups first; "AM0001.storageFailure" when that fails.
Result<void, ApiError> write_adapter_instances_file(const std::filesystem::path& path,
                                                    const AdapterManagementFile& file);

// Where a user's file and the installation-wide one lie, and whose file it is.
struct AdapterManagementLocation {
    std::filesystem::path user_file;          // <app config>/<user>/adapter_instances.json
    std::filesystem::path installation_file;  // <app config>/adapter_instances.json
    std::string user_name;                    // the key of the user's profiles
};

// The user's file, opened or created. An existing file must hold profiles of this user only; its
// instances get explicit product loaders, and when that changed anything the file is written with
// its revision raised by one. Without one, the file is created from the installation-wide file
// when there is one, else from `seed` (its runtime id and instances, revision 0): the user's
// profiles are taken from that base and completed from `connections` (each connection whose id
// and adapter kind name an instance of the base and that has no profile yet becomes one, without
// a credential revision), the base keeps only the instances and retired ids that have a profile,
// other users' profiles are left behind, the product loaders are made explicit and the file is
// written at the base's revision. A new file that the reader would refuse (a connection's broker
// user name that is blank, say) is not written: "AM0001.storageFailure". The installation-wide
// file is only read.
Result<AdapterManagementFile, ApiError> open_or_create_adapter_management_file(
    const AdapterManagementLocation& location, const RuntimeConfig& seed,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& connections);

// The one-time move of the VKM instances' endpoints into the user's file (a missing file reads as
// the packaged instances at revision 0). Nothing happens once the file says it was migrated, or
// when it holds no "vkm" instance. Otherwise every vkm instance gets an "environment" (the
// application's, unless it has one), an endpoint from the first usable `trade` entry of that
// environment's network settings when it has none (and its market-data endpoint from the first
// usable `marketData` entry when it has neither), its endpoint copied as its market-data endpoint
// when only the latter is missing, and loses "endpoint_source"; the whole list must then pass the
// saved-instance rules, and the file is written migrated, with its revision raised by one.
Result<void, ApiError> migrate_vkm_endpoints(const std::filesystem::path& path,
                                             const RuntimeConfig& packaged,
                                             const domain::general_dm::NetworkSettings& network,
                                             domain::general_dm::AppEnvironment environment);

}  // namespace ozmira_halvo::services::config_services
