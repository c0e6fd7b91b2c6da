// The last step of an adapter management edit: the edit applied to the user's adapter record, the
// broker passwords it changes stored and the ones it makes obsolete deleted, then the record
// written. Passwords go first and the file last, so the file never says a password is stored that
// is not; a new password goes under a new entry before any old one is deleted, so at every moment
// one of them is in the store. Whatever fails, every credential change already made is undone,
// newest first.
//
// Blocks on the file and the credential store: run inside the adapter management coordinator, one
// edit at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::security {
class BrokerCredentialsStore;
}

namespace ozmira_halvo::services::broker_connection_services {

// One planned change of the credential store: `password` saved under the subject's entry for
// `user`, or the entry deleted when there is none.
struct CredentialOperation {
    domain::broker_connection_dm::BrokerConnectionRecord subject;
    std::string user;
    std::optional<std::string> password;
};

// The credential changes an edit makes, in the order they run: the new password (if the edit sets
// one) under its new entry, then the edited instance's older entries (its previous managed entry
// when that differs, and its plain one when the old profile had a credential revision; without an
// old profile, the entry of a current connection record of that id), then for every instance the
// edit removed: each user's entries of it (in user order) and the acting user's entry of a current
// record of that id, unless already planned.
std::vector<CredentialOperation> plan_credential_operations(
    const domain::config_dm::AdapterManagementFile& old_record,
    const domain::config_dm::AdapterManagementFile& new_record, const std::string& user,
    const std::optional<CredentialOperation>& credential_change,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& connections);

// Reads the user's record at `path` and applies `mutation` (their errors, nothing changed), runs
// the planned credential changes in order (each first reading what the store holds under its
// entry, so that it can be put back), then writes the new record. The first failure stops the
// run; every change made is then undone, newest first, every undo step run even after one fails.
// The result is the new record; or the first failure, or "AM0001.outcomeUnknown" when an undo
// step failed (the store's state is then not known).
ozmira_shared::Result<domain::config_dm::AdapterManagementFile> persist_broker_connections(
    const std::filesystem::path& path, const domain::config_dm::RuntimeConfig& runtime_config,
    const std::string& user,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& connections,
    const dtos::broker_connection_dtos::AdapterManagementMutation& mutation,
    const infra::security::BrokerCredentialsStore& credentials);

}  // namespace ozmira_halvo::services::broker_connection_services
