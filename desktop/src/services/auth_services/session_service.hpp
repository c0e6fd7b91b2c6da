// The application session's services: the remembered login passwords and the login preferences
// of the Login window, the logout's clean-up of the broker side and the per-session caches, and
// the route check of an order's hand-over.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/credential_store/credential_backend.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::settings_services {
class SettingsCommitCoordinator;
}

namespace ozmira_halvo::state::broker_state {
class MetadataRouteFenceState;
}

namespace ozmira_halvo::services::auth_services {

// ---- remembered login passwords -----------------------------------------------------------------
//
// The password of a user who signed in with "remember" set lives in the credential store alone,
// under this service with the user name, exactly as given, as the account ("Bob" and "bob", or
// "bob" and " bob", are different users). A user name that is blank (nothing but white space)
// remembers nothing: its load answers none, its save and delete do nothing, and the store is not
// asked. Every store call runs on the blocking pool.
//
// Failures: "AU0112" when the store cannot be reached ("failed to initialize login credential
// store: " and the store's words), "AU0113" for a save ("failed to save login password: ..."),
// "AU0114" for a load ("failed to load login password: ..."), "AU0115" for a delete ("failed to
// delete login password: ..."); no key, no action, no fields, never the password.

inline constexpr std::string_view kLoginCredentialService = "org.ozmira.halvo.login";

using CredentialBackendHandle =
    std::shared_ptr<const platform::credential_store::CredentialBackend>;

boost::asio::awaitable<ozmira_shared::Result<std::optional<std::string>>> load_login_password(
    CredentialBackendHandle backend, std::string username);
boost::asio::awaitable<ozmira_shared::Result<void>> save_login_password(
    CredentialBackendHandle backend, std::string username, std::string password);
boost::asio::awaitable<ozmira_shared::Result<void>> delete_login_password(
    CredentialBackendHandle backend, std::string username);

// What the Login window shows: the requested user (trimmed; blank means none) when the
// remembered names hold it, else the first remembered name, with its remembered password. A
// remembered name whose password has gone from the store is forgotten (a settings commit, 5 s for
// admission and 5 s for its result) and the next one tried, until one has a password or none is
// left (then "", no password, [], false). A store failure, or a failed commit, ends it with that
// error and forgets nothing more.
//
// Only the Login window is handed the password (`to_login_window`): any other caller gets the
// same user and names, with no password and `remember_credentials` false.
boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::LoginPreferences>> login_preferences(
    CredentialBackendHandle backend,
    std::shared_ptr<const settings_services::SettingsCommitCoordinator> settings,
    std::optional<std::string> requested_username, bool to_login_window);

// ---- the logout ---------------------------------------------------------------------------------

// Tears down everything the session built on the broker side, in this order, each step after the
// previous one whatever it reported:
//   1. detach the session: its user's account entries, its broker sessions (under the route fence
//      when there is one);
//   2. advance every route and forget the adapter revisions;
//   3. one request that touches every connection through "adapter_connections" (120 s for
//      admission, 120 s for the answer), so it runs alone;
//   4. disconnect every broker runtime through its adapter driver;
//   5. drop the accounts of every connection, advance every route and drop the connection records;
//   6. log the first failure (the request's before the disconnects'), once;
//   7. clear the per-session caches.
// Failures are logged, never returned: the logout always goes on. Run by the logout hand-over once
// the coordinator is in LogoutHandover. State objects it needs that are not registered stop the
// program; the optional ones are skipped.
boost::asio::awaitable<void> run_logout_runtime_cleanup(platform::shell::AppHandle app);

// The route an order was admitted on, as it stood then: the route fence's global epoch and the
// connection's route revision (the lease: any logout, route advance or connection loss since
// replaces it), the session key, the account registry's revision and the worker it goes to.
struct OrderRouteSnapshot {
    std::string connection_id;
    std::uint64_t fence_epoch = 0;
    std::uint64_t route_revision = 0;
    std::string session_key;
    std::uint64_t account_revision = 0;
    ozmira_shared::nats::nats_payload::AuthDisconnectRequest target;
};

// The fence's lease of a connection's route, taken now.
void take_order_route_lease(const state::broker_state::MetadataRouteFenceState& fence,
                            OrderRouteSnapshot& snapshot);

// Whether an order may still be handed to its worker: the lease is current, the signed-in session
// is the same (US0002 when none), the account registry unchanged and the target's worker the same
// process generation. Any change: "IN0001.runtimeAdapterUnavailable" for "orders".
ozmira_shared::Result<void> session_worker_for_order(const platform::shell::AppHandle& app,
                                                     const OrderRouteSnapshot& snapshot);

}  // namespace ozmira_halvo::services::auth_services
