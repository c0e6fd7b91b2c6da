// The small session checks other areas run before their work: each looks the managed state up
// (a state that is not registered stops the program, as at start-up) and reads the session;
// none of them changes it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}
namespace ozmira_halvo::state::broker_connection_state {
class BrokerConnectionState;
}
namespace ozmira_halvo::state::trading_account_state {
class TradingAccountState;
}
namespace ozmira_halvo::state::broker_state {
class MetadataRouteFenceState;
}

namespace ozmira_halvo::state::auth_state {

class SessionState;

// The signed-in session for the page (`get_session`): a copy, or none when nobody is signed in.
std::optional<dtos::auth_dtos::UserSession> current_user_session(
    const platform::shell::AppHandle& app);

// The signed-in user name, before broker connections are persisted; otherwise "KQ_AUTH_REQUIRED"
// ("Ozmira Halvo login is required before persisting broker connections", no key, no action).
ozmira_shared::Result<std::string> require_login_for_broker_connections(
    const platform::shell::AppHandle& app);

// What a connect workflow works with, looked up once.
struct BrokerConnectionStateHandle {
    std::shared_ptr<broker_connection_state::BrokerConnectionState> connections;
    std::shared_ptr<SessionState> session;
    std::shared_ptr<trading_account_state::TradingAccountState> accounts;
    std::shared_ptr<broker_state::MetadataRouteFenceState> route_fence;
};
BrokerConnectionStateHandle broker_connection_state_handle(const platform::shell::AppHandle& app);

// What an order operation captures to compare later: the session key and the own instrument
// catalogue's revision (0 while the catalogue is not registered), as a change of either makes a
// resolved instrument stale.
struct SessionStateHandle {
    std::string session_key;
    std::uint64_t catalog_revision = 0;
};
// "US0002" when nobody is signed in.
ozmira_shared::Result<SessionStateHandle> session_state_handle(
    const platform::shell::AppHandle& app);

// The fence of a queued product provider change, before it stores or sends anything: the session
// key and the own instrument catalogue's revision `captured` (by `session_state_handle`) and the
// provider table's `provider_revision` all still current. "US0002" when nobody is signed in,
// otherwise "PC0001.staleEdit" when any of them moved.
ozmira_shared::Result<void> queue_session_stale_edit_check(const platform::shell::AppHandle& app,
                                                           const SessionStateHandle& captured,
                                                           std::uint64_t provider_revision);

// The signed-in user's own product provider choices (`get_product_market_data_providers`): product
// key to connection id; "US0002" when nobody is signed in or the user name is blank.
ozmira_shared::Result<std::map<std::string, std::string>> session_guarded_provider_snapshot(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::state::auth_state
