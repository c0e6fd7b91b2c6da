// A Secret Service of the test's own: a private session bus (dbus-daemon with a configuration
// that names no service files, so nothing is started on demand) and, when asked for, a GNOME
// Keyring daemon on it, with its login keyring unlocked by a password given on its standard
// input and every folder it writes in a temporary home. Both end with the object.
//
// While it lives, the test process's DBUS_SESSION_BUS_ADDRESS names its bus (the credential store
// speaks on the session bus of the environment); the earlier value comes back afterwards. One at
// a time, then, and with every entry of the store closed before it ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_secret_service_test {

class PrivateSecretService {
public:
    // With `keyring` false the bus has no Secret Service on it. Empty when a daemon would not
    // start or get ready within the deadline; `why` says which and what it printed.
    static std::unique_ptr<PrivateSecretService> start(bool keyring, std::string& why);
    ~PrivateSecretService();

    const std::string& bus_address() const { return bus_address_; }
    // Points DBUS_SESSION_BUS_ADDRESS somewhere else (a bus that is not there).
    static void use_bus_address(const std::string& address);

    // Calls a method of the service over the bus with the reference client (dbus-send): its
    // printed reply, or none when the call failed.
    std::optional<std::string> call(const std::string& object, const std::string& method,
                                    const std::vector<std::string>& arguments) const;
    // Locks the login keyring as another program could.
    bool lock_login_keyring() const;
    // How many items of the program's credential schema the keyring holds, locked or not.
    std::optional<std::size_t> stored_items() const;

private:
    PrivateSecretService() = default;

    ozmira_shared::testing::TempFolder root_;
    std::string bus_address_;
    std::optional<std::string> previous_address_;
    std::optional<ozmira_shared::platform::process::Child> bus_;
    std::optional<ozmira_shared::platform::process::Child> keyring_;
};

}  // namespace ozmira_secret_service_test
