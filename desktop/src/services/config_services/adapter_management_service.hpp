// The user's adapter management record changed by one edit of the adapter management view, and
// the broker connection records its instances and profiles make.
//
// `save_adapter_connection_config` is pure: it applies the edit to a copy of the record and
// returns the new record with at most one password to store, or the AM0001 refusal; the caller
// writes the password and then the file, only after a success, so a refused edit changes nothing
// anywhere. Each committed edit raises the record's revision by exactly one, and a profile's
// credential revision is the revision of the save that stored its password.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::config_services {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::config_dm::AdapterManagementFile;
using domain::config_dm::RuntimeConfig;
using dtos::broker_connection_dtos::AdapterManagementMutation;

// A broker password an edit gave, to be stored before the record is written: the connection record
// of the edited instance under its new profile, and the password exactly as typed (white space
// included). It goes to the credential store only: never to a log line, an error or a file.
struct AdapterCredentialWrite {
    BrokerConnectionRecord record;
    std::string password;
};

struct AdapterConnectionConfigSave {
    AdapterManagementFile record;
    std::optional<AdapterCredentialWrite> credential;
};

// Applies `mutation` for the user `user_key` to `record`, in this order; the first refusal ends it
// (AM0001, key "AM0001.<reason>", no fields):
// 1. `expected_revision` must be the record's revision ("staleEdit"), whatever the edit.
// 2. The instances get explicit product loaders; the user gets a profile map; each of
//    `connections` (neither tt nor retired) whose id names an instance of exactly its kind's type
//    and that the user has no profile for becomes one, without a credential revision.
// 3. The edit: "set_load_products_on_login" (an instance of that id, else "staleEdit"; of a
//    loadable kind, else "runtimeUnavailable"; then every loadable type keeps a product loader,
//    else "minimumProductLoader"); "set_load_on_login" (the instance, else "staleEdit"; its type
//    exactly "vkm", "cqg" or "ctp", else "runtimeUnavailable"); "create" (a VKM instance needs
//    both endpoints, "invalidConfiguration"; an id already there is "duplicateIdentity"; appended);
//    "update" (the same VKM check; the instance of that id and exactly that type, else
//    "staleEdit"; an absent product flag keeps the stored one; replaced in place; the product
//    loader check); "delete_many" and "delete" (no id or one twice: "invalidConfiguration"; every
//    id an instance, else "staleEdit"; removed, retired, and their profiles of every user
//    dropped). A create or update then takes its broker login (below).
// 4. Explicit product loaders again; the list must pass the saved-instance rules with
//    `runtime_config` ("invalidConfiguration").
// 5. The revision rises by one ("storageFailure" at 4294967295), and the record must pass every
//    rule its reader applies ("storageFailure": a file the reader refuses is never produced).
//
// Broker login of a create or update: without one, an existing profile only takes the instance's
// environment. With one, the type must be exactly "vkm", "cqg" or "ctp" ("invalidConfiguration"),
// the user name (trimmed) 1 to 128 bytes without control characters ("credentialsRequired"). A
// password that is blank keeps the stored secret, which needs a ready profile of the same user
// name ("credentialsRequired"); a new one gets the credential revision of this save and is the
// credential write. The profile stored: the trimmed name, the instance's environment
// ("production" only for the setting "environment" of exactly "production", else "demo"), ready.
ozmira_shared::Result<AdapterConnectionConfigSave, ozmira_shared::error::ApiError>
save_adapter_connection_config(AdapterManagementFile record, const RuntimeConfig& runtime_config,
                               const std::string& user_key,
                               const std::vector<BrokerConnectionRecord>& connections,
                               const AdapterManagementMutation& mutation);

// The connection records a sign-in uses: those of `records` that are not retired and whose id
// names an instance of exactly their kind's type; then for every vkm, cqg or ctp instance the user
// has a profile of, that instance's record made from the profile in place of any other of its id
// (appended in instance order).
std::vector<BrokerConnectionRecord> rebuild_runtime_entries(
    const AdapterManagementFile& record, const std::string& user_key,
    const std::vector<BrokerConnectionRecord>& records);

// The connection records the adapter management view shows: `base`, with the record made from
// the user's profile in place of any other of its id for every vkm, cqg or ctp instance the user
// has a profile of; then each replaced by the first of `live` of the same id and kind that agrees
// with it on user name, readiness, display name, API endpoint and (but for VKM) environment, so
// the connection's live status, round trip, accounts and last error show.
std::vector<BrokerConnectionRecord> rebuild_profiles_from_instances(
    const AdapterManagementFile& record, const std::string& user_key,
    const std::vector<BrokerConnectionRecord>& base,
    const std::vector<BrokerConnectionRecord>& live);

// The credential subject of `connection` for the user `user_key`: when `record` holds the user's
// profile of that connection and the profile has a credential revision, `connection` with
// "::managed::<revision>" after its id (the entry the password of that revision was stored
// under); otherwise a copy of `connection`.
BrokerConnectionRecord profile_from_saved_instance(const AdapterManagementFile* record,
                                                   const std::string& user_key,
                                                   const BrokerConnectionRecord& connection);

// The dry run of an edit before it is queued: the user's saved record (with the configuration in
// use, loaded first when none is), the current connection records, then
// save_adapter_connection_config; its refusal, or a read or load failure, is the result. Nothing
// is written and no password is stored. Blocks on the file: run it on the blocking pool.
ozmira_shared::Result<void> check_adapter_management_mutation_now(
    const platform::shell::AppHandle& app, const std::string& user_key,
    const AdapterManagementMutation& mutation);

// check_adapter_management_mutation_now on the blocking pool; a check that throws gives
// "AM0001.outcomeUnknown".
boost::asio::awaitable<ozmira_shared::Result<void>> check_adapter_management_mutation(
    platform::shell::AppHandle app, std::string user_key, AdapterManagementMutation mutation);

}  // namespace ozmira_halvo::services::config_services
