// The VKM session of a broker connection: its login through the connection's worker and its
// tear-down. A VKM connection has no driver; what keeps its four stores in step with the session
// (the connection record, the broker sessions of the signed-in user, the connection's trading
// accounts and its route revision) is this workflow: each change is made under the route fence,
// advancing the connection's route, and only while the attempt is still current (its session still
// the signed-in one of a program that accepts work, its adapter revision still the connection's).
//
// Both run inside the connection's request of "adapter_connections", which lends them the
// connection's entry of the listener map exclusively.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "adapters/vkm/login.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

using domain::broker_connection_dm::BrokerConnectionRecord;

// One VKM login attempt: the record as stored before it, who asked and under which adapter
// revision, the progress context of its connect request (none: no progress events) and the login
// inputs the connect loaded (none: the login is refused as not configured).
struct VkmSessionConnect {
    platform::shell::AppHandle app;
    BrokerConnectionRecord record;
    std::string session_identity;  // user name, NUL, session token
    std::uint64_t adapter_revision = 0;
    std::optional<dtos::auth_dtos::LoginProgressContext> progress;
    std::optional<infra::adapters::vkm::VkmLoginInputs> login;
};

struct VkmSessionTimings {
    // How long the worker's login may take, from its start to the session it opened.
    std::chrono::milliseconds login_limit{90'000};
    // How often a running login checks that its attempt is still current.
    std::chrono::milliseconds watch_interval{50};
    infra::adapters::vkm::VkmLoginTimings login{};
};

// The account registry's key of a VKM connection's broker login.
state::trading_account_state::AccountOwnerKey trading_account_owner_key(
    domain::broker_connection_dm::TessaroKind adapter_kind, std::string connection_id,
    std::string broker_username);

// The ERROR line of a failed login whose tear-down failed too: the tear-down's error does not
// replace the login's, so it is only logged.
void log_failed_login_cleanup(const std::string& connection_id,
                              const ozmira_shared::error::ApiError& stop_error);

// Logs the connection in, in this order, each refusal ending it:
// 1. the attempt not current: "AM0001.unauthenticated";
// 2. the record stored "connecting" under the fence while still current ("AM0001.staleEdit");
// 3. "adapter_starting" for the connect request;
// 4. the worker ensured (a start that does not complete: "VKM0002");
// 5. the login (`vkm_connect_session`) bounded by `login_limit` ("VKM0002" past it), raced
//    against a watcher that ends it as soon as the attempt is no longer current
//    ("AM0001.staleEdit");
// 6. after a login: still current ("AM0001.unauthenticated"), then under the fence, only while
//    current and while the session's last websocket status is "connected": the connection's broker
//    sessions replaced by this login's, its accounts replaced by the login's, the record stored
//    connected and enabled with them, and returned. Otherwise the session is torn down and the
//    result is "AM0001.staleEdit", or the tear-down's error;
// 7. after any failure of 4 to 6's first check: the session torn down (its failure logged, not
//    returned), the record as given stored failed, disabled, without accounts and with the
//    failure's key (else its code) as last error, only while still current; the failure returned.
// No failed attempt leaves a listener, broker session, account entry or worker behind.
boost::asio::awaitable<ozmira_shared::Result<BrokerConnectionRecord>> run_session_connect_workflow(
    VkmSessionConnect connect, AdapterListenerMap& listeners, VkmSessionTimings timings = {});

// The tear-down of the connection's VKM session: the stored record ("AM0001.invalidConfiguration"
// without one); under the fence, the connection's broker sessions and its accounts (of the
// record's broker user) removed and the record stored disconnected (disabled, no accounts, no
// round trip, no error); the session listener taken out of `listeners` and stopped; for a user's
// disconnect (`user_disconnect`) the strategy contracts it served forgotten and the market-data
// coordinators asked to reconcile (a refusal ignored); then the worker disconnected with its
// acknowledgement. When that fails the record is stored failed with the error's key (else code)
// and the error returned; otherwise the disconnected record.
boost::asio::awaitable<ozmira_shared::Result<BrokerConnectionRecord>> stop_vkm_session(
    platform::shell::AppHandle app, std::string connection_id, AdapterListenerMap& listeners,
    bool user_disconnect);

// A user's disconnect of a VKM connection: "AM0001.invalidConfiguration" (nothing changed) unless
// the stored record is a VKM one, then `stop_vkm_session` as a user's disconnect.
boost::asio::awaitable<ozmira_shared::Result<BrokerConnectionRecord>> disconnect_vkm_session(
    platform::shell::AppHandle app, std::string connection_id, AdapterListenerMap& listeners);

// What a connect of a broker connection carries from its request: the connection, the connect
// command's request id (empty when none, for its progress events), who asked and under which
// adapter revision.
struct BrokerConnectionConnect {
    platform::shell::AppHandle app;
    std::string connection_id;
    std::string request_id;
    std::string session_identity;  // user name, NUL, session token
    std::uint64_t adapter_revision = 0;
};

// The login inputs of a VKM connect, checked: the record they hold (none: the stored one) must be a
// VKM record ("AM0001.invalidConfiguration" otherwise, also without any record).
ozmira_shared::Result<infra::adapters::vkm::VkmLoginInputs> validate_connection_config(
    const platform::shell::AppHandle& app, const std::string& connection_id,
    std::optional<infra::adapters::vkm::VkmLoginInputs> login);

// The VKM branch of a connect, in this order, each refusal ending it: the request current
// ("AM0001.unauthenticated"); under the fence the connection's route advanced and, while current,
// its invalidated mark cleared; a stored record of another kind ("AM0001.invalidConfiguration");
// the runtime configuration; the signed-in user; the user's saved VKM instance with its password
// on the blocking pool ("AM0001.invalidConfiguration", "AM0001.credentialsRequired"); still
// current ("AM0001.unauthenticated"); a session of the connection still running disconnected
// first (its error ends the connect); the inputs validated; the session workflow; then under the
// fence the invalidated mark cleared and, advancing again, the phase "loaded" stored while current
// (no longer current: the session disconnected again and "AM0001.staleEdit", or that disconnect's
// error); the strategy contracts initialised in a task of their own; "startup_settled"; the
// market-data coordinators asked to reconcile (a refusal ignored). The record the login stored.
boost::asio::awaitable<ozmira_shared::Result<BrokerConnectionRecord>> connect_vkm_session(
    BrokerConnectionConnect connect, AdapterListenerMap& listeners, VkmSessionTimings timings = {});

// After a VKM connect, in a task of its own: while the connect's session and adapter revision are
// still current and this connection serves strategy contracts, its list is refreshed; a failed
// refresh is a WARN "Adapter strategy initialization failed". Anything else ends it silently.
boost::asio::awaitable<void> init_adapter_strategy_contracts(platform::shell::AppHandle app,
                                                             std::string connection_id,
                                                             std::string session_identity,
                                                             std::uint64_t adapter_revision);

}  // namespace ozmira_halvo::services::broker_connection_services
