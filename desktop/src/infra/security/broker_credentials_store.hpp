// Broker passwords: kept in the credential store, one entry per connection and application user,
// never in the per-user files; and kept in memory, once read or written, for the rest of the
// session so that a connect does not ask the store again.
//
// The entry of a connection ("account") is the trimmed application user name, "::" and the
// trimmed subject part: the connection id, or "ctp::" and the connection id for a CTP connection.
// alice's CQG connection cqg-1 is alice::cqg-1, her CTP connection ctp-a alice::ctp::ctp-a. The
// subject of a connection whose managed profile has a credential revision carries the revision
// ("cqg-1::managed::3"), so that an edit writes the new password under a new entry before the old
// one is deleted.
//
// Passwords are stored and handed back exactly as the user typed them: white space around one is
// part of it (a broker may accept it), and only a password that is nothing but white space is
// refused (KQ0014). No password ever reaches a log line or an error text.
//
// Every operation that reaches the store blocks (credential_backend.hpp): callers run them on the
// blocking pool. The in-memory copies' lock is held only around a lookup, an insert or a removal,
// never across a store call; the order of saves and deletes of one entry is the callers' (the
// adapter management edits run one at a time).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/credential_store/credential_backend.hpp"

namespace ozmira_halvo::infra::security {

// The credential store's service name of every broker password.
inline constexpr std::string_view kBrokerCredentialService = "org.ozmira.halvo.broker-connections";

// The entry's account of `subject` for the application user `user`.
std::string broker_credential_account_key(
    std::string_view user, const domain::broker_connection_dm::BrokerConnectionRecord& subject);

// The credential subject of a connection record under its managed profile: the record with
// "::managed::<revision>" after its connection id when the profile has a credential revision, the
// record itself otherwise.
domain::broker_connection_dm::BrokerConnectionRecord managed_credential_subject(
    const domain::config_dm::ManagedAdapterProfile& profile,
    const domain::broker_connection_dm::BrokerConnectionRecord& record);

// KQ0014 "Broker password is required" (key "KQ0014", no action).
ozmira_shared::error::ApiError broker_password_required_error();
// KQ0015 "Broker credential store failed: <the store's description>" (no key, no action).
ozmira_shared::error::ApiError broker_credential_store_error(std::string_view description);
// The same for a failure of the store: when the store could not be reached at all (no Secret
// Service on the session bus, say) it carries the key "KQ0015.storeUnavailable", whose text tells
// the user which service is missing and what to start.
ozmira_shared::error::ApiError broker_credential_store_error(
    const platform::credential_store::CredentialFailure& failure);
// Whether `error` is the store's report of a dismissed prompt: code exactly "KQ0015" and a
// message that holds "user canceled the operation" in any ASCII letter case.
bool is_cancelled_prompt(const ozmira_shared::error::ApiError& error);

class BrokerCredentialsStore {
public:
    using Record = domain::broker_connection_dm::BrokerConnectionRecord;

    explicit BrokerCredentialsStore(
        std::shared_ptr<const platform::credential_store::CredentialBackend> backend);
    BrokerCredentialsStore(const BrokerCredentialsStore&) = delete;
    BrokerCredentialsStore& operator=(const BrokerCredentialsStore&) = delete;
    ~BrokerCredentialsStore();

    // The subject's password: from memory when this session read or wrote it, else from the store
    // (and then kept). None when the store has no entry. A dismissed prompt reads as the password
    // kept in memory, or none; every other failure is KQ0015.
    ozmira_shared::Result<std::optional<std::string>> load(std::string_view user,
                                                           const Record& subject) const;
    // What the store itself holds for the subject, past the passwords kept in memory: none when it
    // has no entry; any failure, a dismissed prompt included, is KQ0015 (an edit that must undo
    // what it replaces cannot take "unknown" for "nothing"). Keeps nothing.
    ozmira_shared::Result<std::optional<std::string>> stored(std::string_view user,
                                                             const Record& subject) const;
    // Stores `password` as given (KQ0014 when it is blank, the store untouched) and keeps it.
    // A failure (a dismissed prompt too) keeps nothing.
    ozmira_shared::Result<void> save(std::string_view user, const Record& subject,
                                     std::string_view password) const;
    // Deletes the subject's entry (none there counts as done) and forgets the password kept for
    // it; a failure keeps it.
    ozmira_shared::Result<void> remove(std::string_view user, const Record& subject) const;

    // Overwrites and forgets every password kept in memory (at sign-out); the store's entries stay.
    void clear();

private:
    std::optional<std::string> remembered(const std::string& account) const;
    void remember(const std::string& account, std::string_view password) const;

    std::shared_ptr<const platform::credential_store::CredentialBackend> backend_;
    mutable std::shared_mutex mutex_;
    mutable std::map<std::string, std::string, std::less<>> passwords_;
};

}  // namespace ozmira_halvo::infra::security
