// The runtime side of a CQG or CTP broker connection: its connect through the adapter driver of its
// kind and its disconnect, and what they record as they go: "connecting" before the login, then
// "connected" with the broker's accounts or "failed" with the error, each only while the work is
// still current (its session still the signed-in one of a program that accepts work, its adapter
// revision still the connection's newest). Under the route fence when one is given, so that work
// routed to the connection before the change sees its route move on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/auth_dm/broker_login_dm.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/metadata_services/product_service.hpp"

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

// Whether connect work is still current: the program accepts work, its session is the signed-in
// one and its adapter revision the connection's newest.
struct ConnectionCurrencyCheck {
    platform::shell::AppHandle app;
    ConnectionWork work;
};
bool connection_is_current(const ConnectionCurrencyCheck& check);

// Runs `update` inside the fence's lock after advancing the route (or every route); without a
// fence, directly.
void run_fenced_connection_update(const ConnectionFence& fence,
                                  const std::function<void()>& update);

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

// What a CQG or CTP connect runs with: the caller's copy of the record (its kind and id name the
// listeners), the session and adapter revision it was admitted under, and the login it resolved.
struct BrokerRuntimeConnect {
    std::string connection_id;
    BrokerConnectionRecord record;
    std::string session_key;  // user name, NUL, session token
    std::uint64_t adapter_revision = 0;
    domain::auth_dm::BrokerLoginCredentials credentials;
};

// Connects the connection's runtime and records the outcome, in this order:
// 1. the stored record ("KQ0003" "Broker connection '<id>' not found" without one: nothing else
//    happens);
// 2. unless the kind is tt: the listeners an earlier connect left are stopped (their handlers hold
//    that connect's session and revision, which the route checks would refuse), then the order
//    group and the fill listener are started (their errors returned as they are);
// 3. the record marked connecting, only while the work is current ("AM0001.staleEdit");
// 4. the runtime connected through the kind's driver ("KQ0004" without one) and stored;
// 5. the outcome recorded while the work is still current: the record (connected, or failed with
//    the error) and the account registry; the record, or the driver's error, is returned;
// 6. no longer current: nothing is recorded, the runtime just stored is disconnected again, and
//    the result is "AM0001.staleEdit" or, when that disconnect fails, its error (the runtime then
//    stays).
// Listeners started here outlive every outcome; only `stop_broker_listeners` ends them. Records go
// through the route fence (the connection's route) when one is registered.
boost::asio::awaitable<ozmira_shared::Result<BrokerConnectionRecord>> connect_broker_runtime(
    platform::shell::AppHandle app, BrokerRuntimeConnect connect);

// Takes the connection down: (an operation journal observation for the worker it runs, on behalf
// of the signed-in user), the record set disconnected (disabled, no round trip, no accounts, no
// error) with its trading accounts removed under the route fence (the connection's route), the
// runtime disconnected through its driver, and its listeners stopped whatever happened before;
// for a CTP connection its settlement entry and positions are cleared last
// (`trading_account_services::with_route_for_positions`).
// "KQ0003" "Broker connection '<id>' not found" without a record (the listeners are stopped all
// the same); a failed driver disconnect is returned, the record staying disconnected.
boost::asio::awaitable<ozmira_shared::Result<BrokerConnectionRecord>> disconnect_connection(
    platform::shell::AppHandle app, std::string connection_id);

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

// A product preload's driver step for one connection into `target` (a preload's scratch state):
// a ticket of the record's route taken with `resolve` (none: false); the claim under the fence
// (`target` reset when another route owned it, then owned by this route and marked loading;
// refused: false); the driver's product list with `roots` through the runtime supervisor (its
// error as is); the store under the fence (the products complete, no enum mappings, the owner
// again): true. A store refused because the route moved while the driver ran logs the INFO line
// "Discarding adapter product preload because the metadata route changed while loading" with the
// connection id, drops the products and answers false.
boost::asio::awaitable<ozmira_shared::Result<bool>> preload_connection_products(
    platform::shell::AppHandle app, BrokerConnectionRecord record, std::vector<std::string> roots,
    std::shared_ptr<state::broker_state::BrokerMetadataState> target,
    metadata_services::MetadataRouteResolver resolve);

}  // namespace ozmira_halvo::services::broker_connection_services
