// What a connect of one broker connection records as it goes: "connecting" before the login, then
// "connected" with the broker's accounts or "failed" with the error, each only while the work is
// still current (its session still the signed-in one of a program that accepts work, its adapter
// revision still the connection's newest). Under the route fence when one is given, so that work
// routed to the connection before the change sees its route move on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::broker_connection_state {
class BrokerConnectionState;
}
namespace ozmira_halvo::state::broker_state {
class MetadataRouteFenceState;
}
namespace ozmira_halvo::state::trading_account_state {
class TradingAccountState;
}

namespace ozmira_halvo::services::broker_connection_services {

using domain::broker_connection_dm::BrokerConnectionRecord;

// Who does the connect work and under which adapter revision.
struct ConnectionWork {
    std::string session_identity;  // user name, NUL, session token
    std::string connection_id;
    std::uint64_t adapter_revision = 0;
};

// The route fence a connect records through: the route of `route_key` is advanced, or every
// route when there is no key. No fence: recorded directly.
struct ConnectionFence {
    state::broker_state::MetadataRouteFenceState* fence = nullptr;
    std::optional<std::string> route_key;
};

// What a successful login reports.
struct ConnectionOutcome {
    std::optional<std::uint64_t> rtt_ms;
    std::vector<std::string> account_ids;
};

// Marks the working copy connecting (enabled, no error) and stores a copy; "AM0001.staleEdit"
// when the work is no longer current, leaving everything as it was (but the route advance).
ozmira_shared::Result<void> mark_connection_connecting(
    const platform::shell::AppHandle& app, const ConnectionWork& work,
    BrokerConnectionRecord& record, state::broker_connection_state::BrokerConnectionState& records,
    const ConnectionFence& fence = {});

// Records the connect's result in the working copy and stores a copy: connected with the
// outcome's round trip and accounts (which replace the connection's in the account registry under
// its kind, id and broker user), or failed, disabled, without round trip and without accounts in
// the registry, `last_error` the error's key, else its code (the accounts and the credentials flag
// the record showed stay). False, changing nothing, when the work is no longer current.
bool apply_connection_outcome(const platform::shell::AppHandle& app, const ConnectionWork& work,
                              BrokerConnectionRecord& record,
                              state::broker_connection_state::BrokerConnectionState& records,
                              state::trading_account_state::TradingAccountState& accounts,
                              const ozmira_shared::Result<ConnectionOutcome>& result,
                              const ConnectionFence& fence = {});

// The product list of `connection_id` through its adapter driver, made the metadata catalogue of
// the connection and returned in the driver's order. Only for the connection that serves product
// metadata now (its id compared with ASCII letters folded, the record then looked up exactly) and
// only when that is not a VKM connection, which has no driver:
// - another connection, none, or VKM: IN0001 "IN0001.runtimeAdapterUnavailable" ("metadata");
// - no record of exactly this id: KQ0003 "Broker connection '<id>' not found";
// - not running, no driver: the runtime supervisor's KQ0003, KQ0004; the driver's error as is;
// - the route, the epoch or the metadata source moved while the list was fetched: IN0001, and
//   the catalogue stays as it was.
boost::asio::awaitable<
    ozmira_shared::Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
get_broker_connection_products(platform::shell::AppHandle app, std::string connection_id);

}  // namespace ozmira_halvo::services::broker_connection_services
