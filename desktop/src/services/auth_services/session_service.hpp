// The application session's services: the sign-in workflow, the remembered login passwords and
// the login preferences of the Login window, the logout's clean-up of the broker side and the
// per-session caches, and the route check of an order's hand-over.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/credential_store/credential_backend.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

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

// ---- the sign-in -------------------------------------------------------------------------------

// "LO0001" ("Logout is already in progress.") with the key "LO0001.inProgress": a logout or an
// exit is under way, or the sign-in's session is no longer the current one.
ozmira_shared::error::ApiError login_in_progress_error();

// Succeeds only while the program accepts work and the signed-in session's token is `session`'s,
// byte for byte; otherwise `login_in_progress_error` (also with nobody or somebody else signed
// in).
ozmira_shared::Result<void> ensure_no_conflicting_login(
    const platform::shell::AppHandle& app, const dtos::auth_dtos::UserSession& session);

// Where the start-up after a sign-in reports how far it got (the login command's channel).
using StartupProgressSink = std::function<void(const dtos::auth_dtos::ApplicationStartupProgress&)>;

// What a sign-in is told by the command: the user name trimmed of white space and whether the
// user asked to be remembered.
struct LoginContext {
    std::string username;
    bool remember_credentials = false;
};

// The steps of a sign-in that belong to areas above this one, registered as managed state at
// start-up (bootstrap/workflow_routes); a table registered earlier (a test's) is kept.
struct LoginSteps {
    // Makes the owner profile's operations the order journal's current set, recovering them;
    // "OR0001.operationJournalUnavailable" when the journal does not answer in time.
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(platform::shell::AppHandle,
                                                                      std::string owner_profile)>
        recover_journal_owner;
    // The owner profile's order alerts and audit trail, read from its own folder (a failure is
    // only logged), right before its journal opens.
    std::function<void(const platform::shell::AppHandle&, std::string_view owner_profile)>
        open_profile_records;
    // At sign-out, after the session ended: the profile's alerts and audit trail written out and
    // emptied from memory.
    std::function<void(const platform::shell::AppHandle&, std::string_view owner_profile)>
        close_profile_records;
    // The start-up once the user's state is in place; its failure fails the sign-in.
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle, dtos::auth_dtos::UserSession, std::string session_key,
        std::optional<StartupProgressSink>)>
        run_login_startup;
};

// The start-up after a sign-in, awaited by it (its failure fails the sign-in), in stages that
// each begin only when the one before succeeded:
//   1. the user's adapters (`start_login_adapters`): every instance marked to load on login,
//      three at a time, each reported on `progress`; an instance that fails is only logged;
//   2. the catalogues of the instances also marked to load their products, one at a time and only
//      while connected, each reported "loading" then "ready" or "failed" (never failing the
//      sign-in); then the owner of the shared catalogue settled under the route fence;
//   3. the active workspace (else "Classic") opened: page transfers reset, its window list, dock
//      layouts, window shells, linked groups and panel state read (a read error fails), the caches
//      installed under its id (a missing file empties its cache; an install error fails), its
//      windows opened back to front by their stacking position with their stored contexts (no
//      window: Main at "/main"), each shown after 3 s should its page never report ready; then
//      Login closed;
//   4. when stage 3 fails: the windows it opened closed (Login stays) and every instance stage 1
//      selected unloaded, three at a time, while the session is still current; stage 3's error is
//      the answer.
// A session check fails with "AM0001.unauthenticated" in stages 1 and 2 (nothing rolled back),
// with "LO0001.inProgress" in stage 3.
boost::asio::awaitable<ozmira_shared::Result<void>> run_login_startup(
    platform::shell::AppHandle app, dtos::auth_dtos::UserSession session, std::string session_key,
    std::optional<StartupProgressSink> progress);

// Prepares the program for the user whose session the login command has just installed, in this
// order, stopping at the first failure (the command then ends the session):
//   1. the user's workspaces (seeded when missing);
//   2. the remembered password and name: saved (remember) or deleted (forget), then one settings
//      commit (5 s); a commit that surely never ran (admission time-out, coordinator gone) puts
//      the previous password back; one that may have run keeps the change;
//   3. the session is still current and no logout began (and again at 5 and 13);
//   4. the order book's overlays bound to the user's owner profile (another profile's go, the
//      orders stay) and the order journal opens it; a failure is only a warning; then the
//      profile's order alerts and audit trail are read from its folder;
//   6. the session checked under the route fence;
//   7. the user's adapter instances loaded through the adapter management queue;
//   8. "broker_connections.json" read (a damaged file without a readable backup, or one that
//      cannot be read: no records, an ERROR, and the store's error with the file's path pushed on
//      "sys:error"; the file is left as it is);
//   9. the saved records kept only where the user's adapter record still lists them, then the
//      user's profiled instances added;
//  10. the session checked again;
//  11. every broker runtime left over disconnected (the first failure fails, after all tried);
//  12. a new route-fence epoch, the records installed while the session is current;
//  14. the start-up (`LoginSteps::run_login_startup`).
// The answer is the session with no trading accounts.
boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::UserSession>> perform_login(
    platform::shell::AppHandle app, LoginContext context, dtos::auth_dtos::LoginRequest request,
    dtos::auth_dtos::UserSession session, std::optional<StartupProgressSink> progress);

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
//   6. log every failure of steps 3 and 4 (the request's before the disconnects') in one line;
//   7. clear the per-session caches, and every stopped connection's fills and positions (behind
//      their retirement barriers, "adapter-trade-records-cleared" for each; the numbering goes on).
// Failures are logged, never returned: the logout always goes on. Run by the logout hand-over once
// the coordinator is in LogoutHandover. State objects it needs that are not registered stop the
// program; the optional ones are skipped.
boost::asio::awaitable<void> run_logout_runtime_cleanup(platform::shell::AppHandle app);

// The logout's hand-off, run by the window manager's logout shut-down once Main is gone, under its
// deadline. Only while the lifecycle moves from LogoutRunning to LogoutHandover for `token` (else a
// DEBUG line and false, nothing touched): the broker side torn down (`run_logout_runtime_cleanup`),
// the session ended, the profile's alerts and audit trail closed, monitoring reset and the broker
// passwords kept in memory forgotten; then true.
boost::asio::awaitable<bool> finish_logout_handoff(platform::shell::AppHandle app,
                                                   std::uint64_t token);

// The `logout` command's service: begins the logout ("LO0001.inProgress", with a WARN, unless the
// program was idle) and asks Main to close, whose close handler runs the rest. Without a Main
// window the program exits with code 1 instead (an ERROR first); a close that cannot be requested
// returns the lifecycle to idle and fails with its error.
ozmira_shared::Result<void> begin_logout(const platform::shell::AppHandle& app);

// The route an order was admitted on, as it stood then: the connection and its adapter kind, the
// route lease (the fence's global epoch and the connection's route revision while an instance
// served the connection for orders: any logout, adapter change or status change since replaces
// it), the session key, the account registry's revision and the worker it goes to.
struct OrderRouteSnapshot {
    std::string connection_id;
    domain::broker_connection_dm::TessaroKind adapter_kind =
        domain::broker_connection_dm::TessaroKind::vkm;
    state::broker_state::MetadataRoute lease;
    std::string session_key;
    std::uint64_t account_revision = 0;
    ozmira_shared::nats::nats_payload::AuthDisconnectRequest target;
};

// The lease of the snapshot's route (`route_order_operation`), taken now; IN0001 ("orders") when
// no instance serves the connection for orders.
ozmira_shared::Result<void> take_order_route_lease(const platform::shell::AppHandle& app,
                                                   OrderRouteSnapshot& snapshot);

// The snapshot's lease is still current for its route (`route_order_to_broker`); IN0001
// ("orders") otherwise.
ozmira_shared::Result<void> order_route_lease_current(const platform::shell::AppHandle& app,
                                                      const OrderRouteSnapshot& snapshot);

// Whether an order may still be handed to its worker: the lease is current, the signed-in session
// is the same (US0002 when none), the account registry unchanged and the target's worker the same
// process generation. Any change: "IN0001.runtimeAdapterUnavailable" for "orders".
ozmira_shared::Result<void> session_worker_for_order(const platform::shell::AppHandle& app,
                                                     const OrderRouteSnapshot& snapshot);

}  // namespace ozmira_halvo::services::auth_services
