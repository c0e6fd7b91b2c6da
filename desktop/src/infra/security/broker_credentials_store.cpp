/*
 * Keeps broker passwords in a credential backend and mirrors them in a map for the session.
 * Loading, saving and removing build the same account key from user and subject, so a password is
 * found again only under an equal pair. The backend is called first and the map changed only after
 * it succeeds, so a failed save or removal leaves memory as it was. Backend failures become KQ0015
 * errors, except that a dismissed prompt during a load falls back to the map.
 */
#include "infra/security/broker_credentials_store.hpp"

#include <string.h>

#include <mutex>
#include <utility>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::infra::security {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::error::ApiError;
using ozmira_shared::utils::white_space::trim_white_space;

namespace {

// A password's bytes are overwritten before its memory goes back to the allocator.
void wipe(std::string& text) {
    // A plain memset on memory about to be released may be dropped by the optimiser as a dead
    // store; explicit_bzero is not.
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace

std::string broker_credential_account_key(std::string_view user,
                                          const BrokerConnectionRecord& subject) {
    // The prefix keeps a CTP connection and one of another kind with the same id from sharing an
    // entry.
    const std::string part = subject.adapter_kind == TessaroKind::ctp
                                 ? "ctp::" + subject.connection_id
                                 : subject.connection_id;
    std::string account(trim_white_space(user));
    account += "::";
    account += trim_white_space(part);
    return account;
}

BrokerConnectionRecord managed_credential_subject(
    const domain::config_dm::ManagedAdapterProfile& profile, const BrokerConnectionRecord& record) {
    // The revision goes into a copy, so it reaches the account key while the caller's record keeps
    // its own id.
    BrokerConnectionRecord subject = record;
    if (profile.credential_revision)
        subject.connection_id += "::managed::" + std::to_string(*profile.credential_revision);
    return subject;
}

ApiError broker_password_required_error() {
    ApiError error = ozmira_shared::error::api_error_from_code("KQ0014");
    error.error_msg = "Broker password is required";
    error.error_key = "KQ0014";
    return error;
}

ApiError broker_credential_store_error(std::string_view description) {
    return ozmira_shared::error::api_error_from_code("KQ0015").with_message(
        "Broker credential store failed: " + std::string(description));
}

ApiError broker_credential_store_error(
    const platform::credential_store::CredentialFailure& failure) {
    ApiError error = broker_credential_store_error(failure.description);
    if (failure.step == platform::credential_store::CredentialStep::open)
        error.error_key = "KQ0015.storeUnavailable";
    return error;
}

bool is_cancelled_prompt(const ApiError& error) {
    // The code is tested first, so the same words in an unrelated error do not count as a
    // dismissed prompt.
    if (error.error_code != "KQ0015") return false;
    std::string message = error.error_msg;
    // Folds only A to Z, independent of the locale; bytes outside ASCII pass unchanged. The text
    // searched for is lower case, so the message has to be folded before the search.
    for (char& c : message)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return message.find("user canceled the operation") != std::string::npos;
}

BrokerCredentialsStore::BrokerCredentialsStore(
    std::shared_ptr<const platform::credential_store::CredentialBackend> backend)
    : backend_(std::move(backend)) {}

BrokerCredentialsStore::~BrokerCredentialsStore() {
    // The map's own destructor would free the strings without overwriting them.
    clear();
}

std::optional<std::string> BrokerCredentialsStore::remembered(const std::string& account) const {
    // Lookups may run side by side. The result is a copy made under the lock, so it stays valid
    // when the entry is later replaced or erased.
    std::shared_lock lock(mutex_);
    auto it = passwords_.find(account);
    if (it == passwords_.end()) return std::nullopt;
    return it->second;
}

void BrokerCredentialsStore::remember(const std::string& account, std::string_view password) const {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = passwords_.try_emplace(account);
    // The old bytes go before the assignment, which could otherwise free the old buffer as it
    // stands or leave the tail of a longer password behind a shorter one. For a new account the
    // string is empty and this does nothing.
    wipe(it->second);
    it->second.assign(password);
}

ozmira_shared::Result<std::optional<std::string>> BrokerCredentialsStore::load(
    std::string_view user, const Record& subject) const {
    const std::string account = broker_credential_account_key(user, subject);
    // The lock is released again before the store is asked, so two callers can both miss here and
    // both load; the later one replaces the earlier copy.
    if (auto kept = remembered(account)) return kept;
    auto loaded = backend_->load(kBrokerCredentialService, account);
    if (!loaded) {
        // Built before the test, which reads its code and message. Memory is then looked up a
        // second time, because a save may have filled it while the prompt was open.
        ApiError error = broker_credential_store_error(loaded.error());
        // The user chose not to unlock the store, which is no failure of the store: the password
        // this session knows, if any, still holds.
        if (is_cancelled_prompt(error)) return remembered(account);
        return Err(std::move(error));
    }
    // A missing entry is not remembered, so the next load for that account asks the store again.
    if (*loaded) remember(account, **loaded);
    return std::move(*loaded);
}

ozmira_shared::Result<std::optional<std::string>> BrokerCredentialsStore::stored(
    std::string_view user, const Record& subject) const {
    auto loaded =
        backend_->load(kBrokerCredentialService, broker_credential_account_key(user, subject));
    if (!loaded) return Err(broker_credential_store_error(loaded.error()));
    return std::move(*loaded);
}

ozmira_shared::Result<void> BrokerCredentialsStore::save(std::string_view user,
                                                         const Record& subject,
                                                         std::string_view password) const {
    // Trimming serves this test only; the untrimmed text is what gets saved.
    if (trim_white_space(password).empty()) return Err(broker_password_required_error());
    const std::string account = broker_credential_account_key(user, subject);
    if (auto saved = backend_->save(kBrokerCredentialService, account, password); !saved)
        return Err(broker_credential_store_error(saved.error()));
    remember(account, password);
    return Ok;
}

ozmira_shared::Result<void> BrokerCredentialsStore::remove(std::string_view user,
                                                           const Record& subject) const {
    const std::string account = broker_credential_account_key(user, subject);
    if (auto removed = backend_->remove(kBrokerCredentialService, account); !removed)
        return Err(broker_credential_store_error(removed.error()));
    std::unique_lock lock(mutex_);
    // Finding nothing is normal: the password may not have been read or written in this session.
    if (auto it = passwords_.find(account); it != passwords_.end()) {
        wipe(it->second);
        passwords_.erase(it);
    }
    return Ok;
}

void BrokerCredentialsStore::clear() {
    // One exclusive lock covers both steps, so no lookup can find an account whose password is
    // already emptied but not yet erased.
    std::unique_lock lock(mutex_);
    for (auto& [account, password] : passwords_) wipe(password);
    passwords_.clear();
}

}  // namespace ozmira_halvo::infra::security
