/*
 * Changes the stored broker passwords and the adapter instances file as one unit. The new file
 * content is worked out in memory first, then compared with the old one to plan which credential
 * entries to save or delete. The plan runs step by step, with each entry's former value journalled
 * before it is touched, and the file is written only after every step has succeeded. A failure on
 * the way plays the journal backwards, so the order of reading, journalling, changing and writing
 * has to stay as it is.
 */
#include "services/broker_connection_services/credential_persistence.hpp"

#include <algorithm>
#include <utility>

#include "infra/security/broker_credentials_store.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/config_services/adapter_management_file.hpp"
#include "services/config_services/adapter_management_service.hpp"

namespace ozmira_halvo::services::broker_connection_services {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::config_dm::AdapterManagementFile;
using domain::config_dm::ManagedAdapterProfile;
using infra::security::managed_credential_subject;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

// Follows the instance id at the start of a managed entry's id: instance 'cqg1' owns the ids that
// begin with 'cqg1::managed::'.
constexpr std::string_view kManagedMarker = "::managed::";

// Null both when the user has no profiles and when none has this id. The pointer leads into
// `record`, so it holds only while that record lives and the profile is not erased.
const ManagedAdapterProfile* profile_of(const AdapterManagementFile& record,
                                        const std::string& user, const std::string& id) {
    const auto user_profiles = record.profiles.find(user);
    if (user_profiles == record.profiles.end()) return nullptr;
    const auto profile = user_profiles->second.find(id);
    return profile == user_profiles->second.end() ? nullptr : &profile->second;
}

const BrokerConnectionRecord* connection_of(const std::vector<BrokerConnectionRecord>& connections,
                                            const std::string& id) {
    const auto found = std::find_if(connections.begin(), connections.end(),
                                    [&](const auto& c) { return c.connection_id == id; });
    return found == connections.end() ? nullptr : &*found;
}

// The absent password is what marks an operation as a deletion.
CredentialOperation deletion(BrokerConnectionRecord subject, std::string user) {
    return {std::move(subject), std::move(user), std::nullopt};
}

// One credential change that ran, with what the store held under its entry before.
struct JournalEntry {
    BrokerConnectionRecord subject;
    std::string user;
    // Empty when the store held no entry, in which case undoing means removing.
    std::optional<std::string> previous;
};

Result<void> apply(const infra::security::BrokerCredentialsStore& credentials,
                   const CredentialOperation& operation) {
    // Tests whether a password is present, not what it contains, so an empty string is still
    // saved.
    if (operation.password)
        return credentials.save(operation.user, operation.subject, *operation.password);
    return credentials.remove(operation.user, operation.subject);
}

// Puts back what every journal entry replaced, newest first; false when any step failed.
bool undo(const infra::security::BrokerCredentialsStore& credentials,
          const std::vector<JournalEntry>& journal) {
    // A failed step does not end the loop: the remaining entries are still restored, and the
    // failure only shows in the result.
    bool all_undone = true;
    // Newest first matters when one entry is changed twice. If 'a' was replaced by 'b' and then
    // deleted, the journal holds 'a', 'b'; going backwards writes 'b' and then 'a', while going
    // forwards would leave 'b'.
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
        const auto restored = entry->previous
                                  ? credentials.save(entry->user, entry->subject, *entry->previous)
                                  : credentials.remove(entry->user, entry->subject);
        if (!restored) all_undone = false;
    }
    return all_undone;
}

}  // namespace

std::vector<CredentialOperation> plan_credential_operations(
    const AdapterManagementFile& old_record, const AdapterManagementFile& new_record,
    const std::string& user, const std::optional<CredentialOperation>& credential_change,
    const std::vector<BrokerConnectionRecord>& connections) {
    std::vector<CredentialOperation> plan;
    if (credential_change) {
        // The new password goes first, so the deletions planned below run after it has been
        // stored.
        plan.push_back(*credential_change);
        const auto& new_id = credential_change->subject.connection_id;
        for (const auto& instance : old_record.instances) {
            const auto prefix = instance.connection_id + std::string(kManagedMarker);
            // The marker inside the prefix keeps similar ids apart: 'cqg1::managed::x' matches
            // instance 'cqg1' but not 'cqg10'. An id without the marker matches no instance, and
            // nothing is deleted here.
            if (new_id.compare(0, prefix.size(), prefix) != 0) continue;
            if (const auto* profile = profile_of(old_record, user, instance.connection_id)) {
                auto record = domain::config_dm::materialize_managed_profile(*profile, instance);
                auto old_subject = managed_credential_subject(*profile, record);
                // With equal ids the deletion would remove the password saved by the first step.
                if (old_subject.connection_id != new_id)
                    plan.push_back(deletion(old_subject, user));
                // A profile with a credential revision also has the entry under its plain
                // materialised record deleted.
                if (profile->credential_revision) plan.push_back(deletion(std::move(record), user));
            } else if (const auto* connection =
                           connection_of(connections, instance.connection_id)) {
                plan.push_back(deletion(*connection, user));
            }
        }
    }
    for (const auto& instance : old_record.instances) {
        const bool kept = std::any_of(
            new_record.instances.begin(), new_record.instances.end(),
            [&](const auto& other) { return other.connection_id == instance.connection_id; });
        if (kept) continue;
        // Goes through all users, since the instance disappears for everyone and not just for
        // `user`.
        for (const auto& [profile_user, profiles] : old_record.profiles) {
            const auto profile = profiles.find(instance.connection_id);
            if (profile == profiles.end()) continue;
            auto record = domain::config_dm::materialize_managed_profile(profile->second, instance);
            plan.push_back(
                deletion(managed_credential_subject(profile->second, record), profile_user));
            if (profile->second.credential_revision)
                plan.push_back(deletion(std::move(record), profile_user));
        }
        if (const auto* connection = connection_of(connections, instance.connection_id)) {
            // Avoids a second operation for a user and connection id the plan already covers.
            const bool planned = std::any_of(plan.begin(), plan.end(), [&](const auto& operation) {
                return operation.user == user &&
                       operation.subject.connection_id == connection->connection_id;
            });
            if (!planned) plan.push_back(deletion(*connection, user));
        }
    }
    return plan;
}

Result<AdapterManagementFile> persist_broker_connections(
    const std::filesystem::path& path, const domain::config_dm::RuntimeConfig& runtime_config,
    const std::string& user, const std::vector<BrokerConnectionRecord>& connections,
    const dtos::broker_connection_dtos::AdapterManagementMutation& mutation,
    const infra::security::BrokerCredentialsStore& credentials) {
    auto old_record = config_services::read_saved_adapter_instances(path, runtime_config);
    if (!old_record) return Err(std::move(old_record).error());
    // Takes no path and only yields the new record; the file is written at the end. An error up to
    // this point leaves the credentials untouched.
    auto saved = config_services::save_adapter_connection_config(*old_record, runtime_config, user,
                                                                 connections, mutation);
    if (!saved) return Err(std::move(saved).error());

    std::optional<CredentialOperation> change;
    if (saved->credential) {
        const auto& written = saved->credential->record;
        const auto* profile = profile_of(saved->record, user, written.connection_id);
        // The entry is keyed by the subject derived from the new profile where there is one,
        // otherwise by the written record itself.
        change =
            CredentialOperation{profile ? managed_credential_subject(*profile, written) : written,
                                user, saved->credential->password};
    }
    const auto plan =
        plan_credential_operations(*old_record, saved->record, user, change, connections);

    std::vector<JournalEntry> journal;
    std::optional<ozmira_shared::error::ApiError> failure;
    for (const auto& operation : plan) {
        // Has to be read before the change, which would destroy it. If reading fails, this entry
        // is still unchanged and needs no journal entry.
        auto previous = credentials.stored(operation.user, operation.subject);
        if (!previous) {
            failure = std::move(previous).error();
            break;
        }
        // Journalled before the change runs, so a step that fails halfway is undone too: when the
        // third of three fails, all three are put back.
        journal.push_back({operation.subject, operation.user, std::move(*previous)});
        if (auto done = apply(credentials, operation); !done) {
            failure = std::move(done).error();
            break;
        }
    }
    if (!failure) {
        auto written = config_services::write_adapter_instances_file(path, saved->record);
        if (written) return std::move(saved->record);
        failure = std::move(written).error();
    }
    // When the undo fails as well, the store may match neither the old nor the new record, so the
    // first failure gives way to an unknown outcome.
    if (!undo(credentials, journal))
        return Err(
            ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.outcomeUnknown"));
    return Err(std::move(*failure));
}

}  // namespace ozmira_halvo::services::broker_connection_services
