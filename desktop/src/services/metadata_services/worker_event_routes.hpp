// The route checks a broker session's worker events pass before they are applied: under the route
// fence, an event counts only while the connection's record exists, the session that started the
// listener is still the signed-in one and work is accepted, the connect's adapter revision is
// still current, the record's kind is the listener's, the worker the listener expects is the one
// that runs for the connection now and so is the worker the event names, when it names one (any
// kind but tt), and the record is connecting or connected and enabled.
// Whatever fails a check is dropped without a log line: it belongs to a route that has ended.
//
// The stores behind these routes (fills, positions, market data) are still their least forms:
// they number what they are given and push it; their own rules come with them.
//
// What passes goes on to the areas above (the connection's market-data status, the operation
// journal) through the session's route table, which the listener hands in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/broker_connection_dm/worker_event_route_dm.hpp"
#include "outbound_events/session_event_routes.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::services::metadata_services {

using domain::broker_connection_dm::WorkerEventRoute;
using ozmira_shared::nats::nats_payload::AuthDisconnectRequest;

// The connection predicate, in this order: a record and `admitted`; the listener's kind name
// equal to the record's; unless the record is tt, an expected worker with a non-zero generation
// and a running worker, equal in generation, connection id and adapter type; the record
// connecting, or connected and enabled.
bool route_matches_connection(
    const std::optional<domain::broker_connection_dm::BrokerConnectionRecord>& record,
    std::string_view adapter_kind, bool admitted,
    const std::optional<AuthDisconnectRequest>& expected,
    const std::optional<AuthDisconnectRequest>& running);

// `worker` is the running worker: the same generation (not 0), connection id and adapter type.
bool is_running_worker(const AuthDisconnectRequest& worker,
                       const std::optional<AuthDisconnectRequest>& running);

// Under the fence's lock: the listeners holding `expected` take the events of the worker that runs
// for (adapter kind, connection id) now; whether one runs (when none does, they expect none).
bool expect_running_worker(const platform::shell::AppHandle& app,
                           domain::broker_connection_dm::ExpectedWorker& expected,
                           std::string_view adapter_kind, std::string_view connection_id);
// The same with the fence's lock already held by the caller.
bool expect_running_worker_fenced(const platform::shell::AppHandle& app,
                                  domain::broker_connection_dm::ExpectedWorker& expected,
                                  std::string_view adapter_kind, std::string_view connection_id);

// A connection status, once authorized under the fence: for "disconnected" or "failed" with a
// target, a route-lost observation for the journal; then applied program-wide
// (`routes.apply_connection_status`), which records it in the session's status record with the
// route's advance.
void route_connection_status(
    const platform::shell::AppHandle& app, const outbound_events::SessionEventRoutes& routes,
    const WorkerEventRoute& route, const std::optional<AuthDisconnectRequest>& target,
    ozmira_shared::nats::nats_payload::ConnectionStatusEvent status,
    const std::shared_ptr<state::marketdata_state::BrokerWsStatusState>& ws_status);

// What the fill store made of a fill, pushed after the fence: a new fill as "trade-fill-update",
// a correction as "trade-fill-normalization-update", nothing for a fill it had; a fill it could
// not take on "sys:error", as TF0001 with its message as "detail" (logged) when `wrap_error`
// (the session listener's fills), else as the store gave it (a driver connection's).
void emit_fill_ingest(const platform::shell::AppHandle& app,
                      state::trades_state::TradeFillIngest ingested, bool wrap_error);

// A fill: the route's connection id and the reception time written into it, handed to the fill
// store, what it made of the fill pushed (`emit_fill_ingest`, errors as TF0001).
void route_fill_event(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                      const std::optional<AuthDisconnectRequest>& target,
                      ozmira_shared::nats::nats_payload::TradeFill fill);

// An order: applied to the order book and its alerts under the fence; what changed is shown and
// told after it (`routes.orders_changed`).
void route_order_event(const platform::shell::AppHandle& app,
                       const outbound_events::SessionEventRoutes& routes,
                       const WorkerEventRoute& route,
                       const std::optional<AuthDisconnectRequest>& target,
                       ozmira_shared::nats::nats_payload::Order order);

// A driver connection's order and fill listeners' entry points: as the two above, with the
// listener's ctp flag: a CTP order merged with the one its six-part identity finds, a CTP fill
// given the client order id of the order it fills before it is stored.
void route_nats_order_event(const platform::shell::AppHandle& app,
                            const outbound_events::SessionEventRoutes& routes,
                            const WorkerEventRoute& route,
                            const std::optional<AuthDisconnectRequest>& target,
                            ozmira_shared::nats::nats_payload::Order order, bool ctp);
void route_nats_worker_event(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                             const std::optional<AuthDisconnectRequest>& target,
                             ozmira_shared::nats::nats_payload::TradeFill fill, bool ctp);

// A positions packet: needs the session and the revision, a record, and, but for tt, the
// listener's expected worker running, all under the fence; no status check. Pushed as
// "trade-position-batch-update" after it.
void route_positions_event(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                           ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket packet);

// What one batch of a journaled operation's outcome came to.
enum class OperationOutcomeApplied : std::uint8_t {
    not_authorized,           // the target retired, another owner, or another worker running
    applied_without_updates,  // the book has nothing more for the operation
    applied_with_updates,     // shown; there may be more
};

// One batch of an operation's outcome under one hold of the route fence, while the operation's
// target connection is not retired, the signed-in owner is `owner_profile` and the worker running
// for the target is the target itself: the first time, the operation's result is prepared into
// `context` (which the caller keeps between batches); then the book's next changes are applied
// and, after the hold, each changed view is shown (`SessionEventRoutes::orders_changed`).
OperationOutcomeApplied apply_order_update_routed(
    const platform::shell::AppHandle& app, const std::string& owner_profile,
    const ozmira_shared::domain::orders::OrderOperation& operation,
    std::optional<state::orders_state::OperationApplyContext>& context);

// An operation's outcome projected onto the order book, batch after batch, each under its own
// hold of the route fence while the operation's target connection is not retired, the signed-in
// owner is `owner_profile` and the worker running for the target is the target itself; each
// changed view is shown like a worker update (`SessionEventRoutes::orders_changed`) after its
// batch's hold. Ends when a check fails or the book reports the projection finished or stale;
// nothing without an order book or for a target whose adapter type names no kind.
void apply_operation_outcome_routed(const platform::shell::AppHandle& app,
                                    const std::string& owner_profile,
                                    const ozmira_shared::domain::orders::OrderOperation& operation);

// A CTP connection's settlement observation, made under `route` after taking `token`: while the
// settlement path is authorized (the session, the adapter revision, the running worker of the
// route, a connected and enabled CTP record) and the settlement state lets the observation retire
// the connection's unchanged live positions, they are removed under the fence; after it a warning
// names the observation (its `error_key` when it has one) and the removed rows are pushed.
// Whether it was authorized, also when nothing was retired.
bool route_settlement_observation(const platform::shell::AppHandle& app,
                                  const state::trading_account_state::SettlementRoute& route,
                                  std::optional<std::uint64_t> token,
                                  std::optional<std::string_view> error_key);

// A CTP connection's settlement session reply for `session_id` at `revision`, under the same
// authorization: a stale snapshot is AS0001 "AS0001.staleSession"; an accepted one has the reply's
// position packets applied to the position table under the fence, and every batch that changed
// something pushed after it; any other admission changes nothing. Nothing when not authorized.
std::optional<ozmira_shared::Result<void>> route_settlement_request(
    const platform::shell::AppHandle& app,
    const state::trading_account_state::SettlementRoute& route, std::string_view session_id,
    std::uint32_t revision,
    std::vector<ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket> packets);

}  // namespace ozmira_halvo::services::metadata_services
