// Amendments by cancel and resubmit (brokers that cannot amend a working order in place): the
// chain's route and its proofs, the worker's account of the chain's orders, the journaled workflow
// (check, cancel of the original, a child sized from the chain's fills), the withdrawal of a child
// when the user cancels, and the reconciliation of a chain whose outcome was lost.
//
// Every step proves the chain's route (`AmendmentRoute` and its `OrderOperationAuthority`: the
// same lease, signed-in user, session, account registry and worker process) before and after each
// wait; a chain is acted on only through a connection whose endpoint configuration and broker user
// give the route identity it was recorded with. Every phase change is a compare-and-set in the
// operation journal. Nothing is retried, and an unknown outcome never leads to a new submission.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/orders/amendment.hpp"
#include "ozmira_shared/domain/orders/amendment_check.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/orders_services/operation_authority.hpp"
#include "services/orders_services/order_operation_dispatch.hpp"

namespace ozmira_halvo::services::orders_services {

inline constexpr std::string_view kOrderAmendmentServiceLog =
    "ozmira_halvo::services::orders_services::order_amendment_service";

// The worker's reply to an amendment check is awaited this long.
inline constexpr std::chrono::milliseconds kAmendmentCheckTimeout{10'000};
// How often an outcome wait reads the journal.
inline constexpr std::chrono::milliseconds kAmendmentOutcomePoll{50};
// At most this many broker orders in one chain.
inline constexpr std::size_t kMaxAmendmentNativeIds = 64;

// The proven route of an amendment chain for one connection and one account.
struct AmendmentRoute {
    ozmira_shared::nats::nats_client::NatsClient client;
    std::string route_identity;  // of the connection's endpoint configuration and broker user
    std::string account;         // the routing account
    // The owner, route, lease, session, account registry revision and running worker as they
    // stood when the route was proven; every step checks them again.
    OrderOperationAuthority authority;

    const ozmira_shared::nats::nats_payload::AuthDisconnectRequest& target() const {
        return authority.route.target;
    }
    const std::string& connection_id() const { return authority.route.connection_id; }
    const std::string& owner_profile() const { return authority.owner_profile; }
};

// ---- route identity and record checks -----------------------------------------------------

// The seven values a route identity digests: connection id, adapter type, endpoint (or null), the
// configuration map (members sorted), broker user, "demo" or "production", API endpoint (or null).
ozmira_shared::codec::Value route_identity_value(
    const domain::config_dm::AdapterInstanceConfig& instance,
    const domain::broker_connection_dm::BrokerConnectionRecord& record);

// The connection's route identity: "OR0001.amendmentUnresolved" (no outcome field) without a
// loaded configuration, without the connection's adapter instance or without its record.
ozmira_shared::Result<std::string> amendment_route_identity(const platform::shell::AppHandle& app,
                                                            const std::string& connection_id);

// The operation belongs to this owner, connection (any worker generation), single account and
// route identity, and carries an amendment recorded with it.
bool operation_matches_amendment_route(
    const ozmira_shared::domain::orders::OrderOperation& operation, std::string_view owner_profile,
    const ozmira_shared::nats::nats_payload::AuthDisconnectRequest& target,
    std::string_view account, std::string_view route_identity);

// The same for the route; otherwise "OR0001.amendmentUnresolved" with the outcome-unknown mark.
ozmira_shared::Result<void> ensure_amendment_route(
    const AmendmentRoute& route, const ozmira_shared::domain::orders::OrderOperation& operation);

// The amendment operation of the route that concerns `client_order_id` (the chain's original,
// child, one of its broker ids or the child's broker id) on this connection and account: a chain
// in phase "unknown" first, then the newest, then the later in the list.
std::optional<ozmira_shared::domain::orders::OrderOperation> find_amendment_operation(
    const std::vector<ozmira_shared::domain::orders::OrderOperation>& operations,
    const AmendmentRoute& route, std::string_view connection_id, std::string_view account,
    std::string_view client_order_id);

// Whether the route is still the current one: the authority check over its authority.
inline ozmira_shared::Result<void> operation_state_route_check(
    const platform::shell::AppHandle& app, const AmendmentRoute& route) {
    return operation_state_route_check(app, route.authority);
}

// The route of `account` on `connection_id`, proven: the account on exactly this connection, the
// lease, a running worker, the route identity, the user, the session, the registry revision, the
// NATS client, then one route check. The first failing step's error.
boost::asio::awaitable<ozmira_shared::Result<AmendmentRoute>> prepare_order_amendment_reconcile(
    platform::shell::AppHandle app, std::string connection_id, std::string account);

// Every journaled operation of the route's owner, read between two route checks.
boost::asio::awaitable<
    ozmira_shared::Result<std::vector<ozmira_shared::domain::orders::OrderOperation>>>
list_amendment_operations(platform::shell::AppHandle app, const AmendmentRoute& route);

// One compare-and-set of the chain's phase between two route checks: the operation's in-memory
// amendment with `phase`, expected to still stand in the phase it has in memory. On success (and
// when only the last route check fails) `operation` is the journal's copy.
boost::asio::awaitable<ozmira_shared::Result<void>> apply_amendment_reconcile(
    platform::shell::AppHandle app, const AmendmentRoute& route,
    ozmira_shared::domain::orders::OrderOperation& operation,
    ozmira_shared::domain::orders::AmendmentPhase phase,
    std::optional<ozmira_shared::error::ApiError> error);

// Shows an operation's amendment on its orders again after its connection connected anew: the
// operation's target becomes the route's running worker, the operation must still be of the
// route's chain (`ensure_amendment_route`: "OR0001.amendmentUnresolved" otherwise, nothing shown)
// and the route current (`operation_state_route_check`); then the amendment is projected onto
// the order book as that worker's.
ozmira_shared::Result<void> replay_amendment_display(
    const platform::shell::AppHandle& app, const AmendmentRoute& route,
    ozmira_shared::domain::orders::OrderOperation operation);

// ---- steps with the worker --------------------------------------------------------------------

// Asks the route's worker about the orders `native_ids` name (reserving `candidate` with
// `reserve`), and trusts the answer only when it comes from the same worker process and
// connection, for exactly these ids in this order, each order on this connection and account;
// otherwise "OR0001.outcomeUnknown". Transport failures are OR0001 with "detail".
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::domain::orders::AmendmentSnapshot>>
request_amendment_state(
    platform::shell::AppHandle app, const AmendmentRoute& route, std::string account,
    std::vector<std::string> native_ids,
    std::optional<ozmira_shared::nats::nats_payload::NewOutrightOrder> candidate, bool reserve);

// What an amendment's phase says about waiting for one of its operations: the chain's cancel or
// child in a withdrawn chain is "OR0001.amendmentWithdrawn", in an unknown chain
// "OR0001.outcomeUnknown"; a record without amendment "OR0001.outcomeUnknown".
ozmira_shared::Result<void> amendment_withdrawn_result(
    const ozmira_shared::domain::orders::OrderOperation& record, std::string_view operation_id);

// Waits, reading the journal every 50 ms, until the operation's broker outcome is known: success
// when accepted (or, for the chain's own cancel, once the cached original is filled); its error
// when rejected; "OR0001.outcomeUnknown" at `parent`'s deadline or when the outcome is unknown.
boost::asio::awaitable<ozmira_shared::Result<void>> await_operation_outcome(
    platform::shell::AppHandle app, const AmendmentRoute& route,
    ozmira_shared::domain::orders::OrderOperation parent, std::string operation_id);

// The hand-off re-checks of an amendment's own operations: the route still current and the
// parent's deadline not reached.
HandoffRecheck recheck_operation_route_and_deadline(const platform::shell::AppHandle& app,
                                                    const AmendmentRoute& route,
                                                    std::uint64_t parent_deadline_ms,
                                                    const ozmira_shared::async::WallClock& clock);
// Of a withdrawal's cancel: the parent still belongs to the route, and the route still current.
HandoffRecheck recheck_amendment_operation(const platform::shell::AppHandle& app,
                                           const AmendmentRoute& route,
                                           ozmira_shared::domain::orders::OrderOperation parent);

// Cancels the chain's child unless the worker reports it filled, cancelled or rejected, and waits
// for the cancel's outcome within the withdrawal's own 30-second deadline. Never edits the
// amendment.
boost::asio::awaitable<ozmira_shared::Result<void>> withdraw_amendment_child(
    platform::shell::AppHandle app, const AmendmentRoute& route,
    ozmira_shared::domain::orders::OrderOperation operation);

// A chain left "unknown" with a child: the child withdrawn, then the chain moved to "withdrawn"
// with `child_terminal` set.
boost::asio::awaitable<ozmira_shared::Result<void>> settle_unknown_amendment(
    platform::shell::AppHandle app, const AmendmentRoute& route,
    ozmira_shared::domain::orders::OrderOperation operation);

// ---- the workflow -----------------------------------------------------------------------------

// True for an error without a reason in its key (none, or the bare code), or whose key ends with
// one of the reasons after which the broker may have acted.
bool is_outcome_uncertain(const ozmira_shared::error::ApiError& error);

// The chain carried out: checks, the phases, the cancel of the original, the child. `operation`
// is the in-memory copy of the journaled parent; `requested` the child order.
boost::asio::awaitable<ozmira_shared::Result<void>> execute_amendment(
    platform::shell::AppHandle app, const AmendmentRoute& route,
    ozmira_shared::domain::orders::OrderOperation& operation,
    ozmira_shared::nats::nats_payload::NewOutrightOrder& requested);

// `execute_amendment` under the parent's deadline (on the runtime's wall clock); a stop is logged
// and recorded as "unknown" or "failed".
boost::asio::awaitable<ozmira_shared::Result<void>> amendment_workflow_task(
    platform::shell::AppHandle app, AmendmentRoute route,
    ozmira_shared::domain::orders::OrderOperation operation,
    ozmira_shared::nats::nats_payload::NewOutrightOrder requested);

// ---- the outright order command's two amendment paths ------------------------------------------

// An amend of an order on a ctp connection (`request.connection_id` the route's connection): the
// chain recorded as a parent in phase "validating", then the workflow spawned as its own task and
// awaited. The task runs on when the caller goes away.
boost::asio::awaitable<ozmira_shared::Result<void>> start_order_amendment(
    platform::shell::AppHandle app,
    ozmira_shared::nats::nats_payload::OutrightOrderRequest request);

enum class AmendmentCancelCheck : std::uint8_t {
    go_on,    // send the cancel as a plain cancel
    settled,  // the chain was settled without sending anything: the cancel succeeded
};

// A cancel naming its connection and routing account first withdraws the amendments under way for
// the order; a chain whose child may be live refuses it ("OR0001.amendmentUnresolved", outcome
// unknown), an unknown chain with a child is settled with the worker.
boost::asio::awaitable<ozmira_shared::Result<AmendmentCancelCheck>> check_cancel_during_amendment(
    platform::shell::AppHandle app,
    ozmira_shared::nats::nats_payload::OutrightOrderRequest request);

struct OutrightAmendmentPaths;

// The outright order command's two amendment paths, as the command registers them: an amend on a
// ctp connection starts the chain; a cancel on a ctp connection naming its account first settles
// an amendment under way. Amendments run only on ctp connections, so a cancel elsewhere goes
// straight on (its route may have no configured adapter instance for the chain lookup).
OutrightAmendmentPaths outright_amendment_paths();

// The body of the command "reconcile_order_amendment": settles a chain left "unknown" from the
// worker's proven answers alone, records it, shows it on the order. Never sends an order.
boost::asio::awaitable<ozmira_shared::Result<void>> reconcile_order_amendment(
    platform::shell::AppHandle app, std::string connection_id, std::string account,
    std::string client_order_id);

}  // namespace ozmira_halvo::services::orders_services
