// The credential store kept in memory, for tests: entries by (service, account), failures a test
// scripts per kind of call, and the log of every call made (service and account only: a log of
// calls never holds a secret).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/credential_store/credential_backend.hpp"

namespace ozmira_halvo::platform::credential_store {

enum class CredentialCall : std::uint8_t { save, load, remove };

struct CredentialCallRecord {
    CredentialCall call = CredentialCall::load;
    std::string service;
    std::string account;

    friend bool operator==(const CredentialCallRecord&, const CredentialCallRecord&) = default;
};

class MemoryCredentialBackend final : public CredentialBackend {
public:
    CredentialResult<void> save(std::string_view service, std::string_view account,
                                std::string_view secret) const override;
    CredentialResult<std::optional<std::string>> load(std::string_view service,
                                                      std::string_view account) const override;
    CredentialResult<void> remove(std::string_view service,
                                  std::string_view account) const override;

    // Every later call of this kind fails at `step` with `description` (logged like a call that
    // ran, changing nothing), until `succeed` is called for it.
    void fail(CredentialCall call, CredentialStep step, std::string description);
    void succeed(CredentialCall call);

    // What another program may do to the store behind this one's back.
    void put(std::string_view service, std::string_view account, std::string_view secret);
    void erase(std::string_view service, std::string_view account);

    // The secret stored for the entry, none when there is no entry.
    std::optional<std::string> stored(std::string_view service, std::string_view account) const;
    std::size_t entry_count() const;

    std::vector<CredentialCallRecord> calls() const;
    std::size_t call_count(CredentialCall call) const;

private:
    using Key = std::pair<std::string, std::string>;

    // Logs the call; its scripted failure, if any. Called with the mutex held.
    std::optional<CredentialFailure> record(CredentialCall call, const Key& key) const;

    // The store's state: the backend's calls are const for their callers, as the platform's are.
    mutable std::mutex mutex_;
    mutable std::map<Key, std::string> entries_;
    std::array<std::optional<CredentialFailure>, 3> failures_;
    mutable std::vector<CredentialCallRecord> calls_;
};

}  // namespace ozmira_halvo::platform::credential_store
