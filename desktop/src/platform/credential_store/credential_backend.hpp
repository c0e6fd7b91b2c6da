// The operating system's credential store, as the program reaches it: named secrets, each the
// entry of a service name and an account. Used for the remembered login passwords and for the
// broker passwords; nothing else of the program holds a password beyond the run.
//
//     auto password = backend.load("org.ozmira.halvo.login", "alice");  // found, none, failure
//     if (!password && password.error().step == CredentialStep::open) ...  // no store at all
//
// Each call first opens the entry (reaches the store: this fails when there is no store to reach)
// and then reads, writes or deletes it; a failure says which of the two steps failed.
//
// Every call blocks on the store (a D-Bus round trip to the Secret Service, which may even wait
// for the user to unlock a keyring): callers run them on the blocking pool, never on a task's
// thread. Backends are thread-safe.
//
// A failure carries the store's own readable description, which callers put after their fixed
// text. It never holds a secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::platform::credential_store {

// Where a call failed: reaching the store for the entry, or the read, write or delete itself.
enum class CredentialStep : std::uint8_t { open, access };

struct CredentialFailure {
    CredentialStep step = CredentialStep::access;
    std::string description;

    friend bool operator==(const CredentialFailure&, const CredentialFailure&) = default;
};

template <class T>
using CredentialResult = ozmira_shared::Result<T, CredentialFailure>;

// `service` and `account` are compared byte for byte: no trimming, no case folding.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;

    // Stores `secret` (UTF-8 text, exactly as given), replacing an earlier one.
    virtual CredentialResult<void> save(std::string_view service, std::string_view account,
                                        std::string_view secret) const = 0;
    // The stored secret; none only when the store holds no such entry. An entry the store holds
    // but cannot hand out (a keyring that stays locked) is a failure, never "none".
    virtual CredentialResult<std::optional<std::string>> load(std::string_view service,
                                                              std::string_view account) const = 0;
    // Deletes the entry; an entry that does not exist counts as deleted.
    virtual CredentialResult<void> remove(std::string_view service,
                                          std::string_view account) const = 0;
};

}  // namespace ozmira_halvo::platform::credential_store
