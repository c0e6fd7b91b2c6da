// The credential store on Linux: the desktop's Secret Service (GNOME Keyring, KWallet's service,
// KeePassXC, ...) over D-Bus, through libsecret.
//
// Each entry is one item of the schema "org.ozmira.halvo.Credential" with the text attributes
// "service" and "account", stored in the default collection (the user's login keyring) with the
// secret as UTF-8 text ("text/plain"). Loading and deleting look at every matching item of every
// collection: "no entry" means no item matches. An item in a locked keyring is unlocked first
// (the service may ask the user); one that stays locked is a failure, never "no entry", so that a
// locked keyring never reads as forgotten passwords. A dismissed unlock prompt's failure says
// "user canceled the operation".
//
// The service is reached on the session bus of the process's environment
// (DBUS_SESSION_BUS_ADDRESS), the bus libsecret speaks on. Every call opens its own session with
// the service and runs with a main context of its own, which it drains before it returns, so
// calls share no state across threads, nothing of a call is left waiting for a main loop that
// never runs, and a restarted service is simply found again. Without a Secret Service on the bus,
// or without a bus, the open step fails with "no Secret Service is running on the session bus: "
// and the bus's own text.
//
// The process's session bus connection is told not to end the program when the bus goes away
// (GLib's default for that shared connection): a trading terminal must outlive its desktop
// session's bus, and only its password calls need it.
#pragma once

#include "platform/credential_store/credential_backend.hpp"

namespace ozmira_halvo::platform::credential_store {

class SecretServiceBackend final : public CredentialBackend {
public:
    CredentialResult<void> save(std::string_view service, std::string_view account,
                                std::string_view secret) const override;
    CredentialResult<std::optional<std::string>> load(std::string_view service,
                                                      std::string_view account) const override;
    CredentialResult<void> remove(std::string_view service,
                                  std::string_view account) const override;
};

}  // namespace ozmira_halvo::platform::credential_store
