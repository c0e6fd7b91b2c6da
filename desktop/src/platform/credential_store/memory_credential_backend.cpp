/*
 * Keeps the secrets in a map guarded by one mutex, which also guards the call log and the scripted
 * failures. Each backend call builds its key, takes the lock and goes through `record`, which may
 * end it before the entries are touched. The test's own methods take the same lock but bypass
 * `record`, so they are neither logged nor made to fail.
 */
#include "platform/credential_store/memory_credential_backend.hpp"

#include <algorithm>

namespace ozmira_halvo::platform::credential_store {

using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {
// The pair keeps the two names apart: ("ab", "c") and ("a", "bc") are different entries, which
// joined text would confuse.
std::pair<std::string, std::string> key_of(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
}
}  // namespace

std::optional<CredentialFailure> MemoryCredentialBackend::record(CredentialCall call,
                                                                 const Key& key) const {
    calls_.push_back({call, key.first, key.second});
    // The enumerator is the index (save 0, load 1, remove 2), so a new kind of call needs a larger
    // array. The failure is returned as a copy and stays in force for later calls.
    return failures_[static_cast<std::size_t>(call)];
}

CredentialResult<void> MemoryCredentialBackend::save(std::string_view service,
                                                     std::string_view account,
                                                     std::string_view secret) const {
    const auto key = key_of(service, account);
    std::lock_guard lock(mutex_);
    // Returning before the write leaves an earlier secret as it was.
    if (auto failure = record(CredentialCall::save, key)) return Err(*failure);
    entries_[key] = std::string(secret);
    return Ok;
}

CredentialResult<std::optional<std::string>> MemoryCredentialBackend::load(
    std::string_view service, std::string_view account) const {
    const auto key = key_of(service, account);
    std::lock_guard lock(mutex_);
    if (auto failure = record(CredentialCall::load, key)) return Err(*failure);
    auto it = entries_.find(key);
    // A missing entry is a success that holds none, not an error.
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

CredentialResult<void> MemoryCredentialBackend::remove(std::string_view service,
                                                       std::string_view account) const {
    const auto key = key_of(service, account);
    std::lock_guard lock(mutex_);
    if (auto failure = record(CredentialCall::remove, key)) return Err(*failure);
    // Erasing an absent key does nothing, so removing twice succeeds twice.
    entries_.erase(key);
    return Ok;
}

void MemoryCredentialBackend::fail(CredentialCall call, CredentialStep step,
                                   std::string description) {
    std::lock_guard lock(mutex_);
    // A second script for the same kind of call replaces the first.
    failures_[static_cast<std::size_t>(call)] = CredentialFailure{step, std::move(description)};
}

void MemoryCredentialBackend::succeed(CredentialCall call) {
    std::lock_guard lock(mutex_);
    failures_[static_cast<std::size_t>(call)].reset();
}

void MemoryCredentialBackend::put(std::string_view service, std::string_view account,
                                  std::string_view secret) {
    std::lock_guard lock(mutex_);
    entries_[key_of(service, account)] = std::string(secret);
}

void MemoryCredentialBackend::erase(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    entries_.erase(key_of(service, account));
}

std::optional<std::string> MemoryCredentialBackend::stored(std::string_view service,
                                                           std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key_of(service, account));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemoryCredentialBackend::entry_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// A copy taken under the lock, so the caller can read it while other threads go on calling.
std::vector<CredentialCallRecord> MemoryCredentialBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t MemoryCredentialBackend::call_count(CredentialCall call) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(),
                      [call](const CredentialCallRecord& record) { return record.call == call; }));
}

}  // namespace ozmira_halvo::platform::credential_store
