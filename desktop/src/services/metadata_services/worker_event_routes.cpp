/*
 * Takes what a connection's worker reports (statuses, fills, orders, positions, settlement
 * answers) and the outcomes of journaled order operations into the application's state. Each
 * routing function hands the route fence three steps: an authorization and a state change, both
 * run under its lock, and a publish step that gets the change's result once the lock is released.
 * State is therefore changed only for a route that still holds, while front-end events and
 * handlers that take the fence themselves run outside it. The two predicates near the top decide
 * which worker counts as current; the admission helpers call them. An operation's outcome is
 * applied in batches, one hold of the fence each, with a context that the caller keeps between
 * them.
 */
#include "services/metadata_services/worker_event_routes.hpp"

#include "lib/logging/structured_log.hpp"
#include "outbound_events/error_emit_manager.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "outbound_events/trade_fill_emit_manager.hpp"
#include "outbound_events/trade_position_emit_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/worker_event_admission.hpp"
#include "services/trades_services/trade_fill_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_state_emitters.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::services::metadata_services {

namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;

// The tests run from cheap to specific: a record and an admitted session, the same adapter kind,
// the worker, then the status. `expected` is the worker the listener was started for and `running`
// the one found now; both may be empty, which refuses any kind but tt.
bool route_matches_connection(const std::optional<BrokerConnectionRecord>& record,
                              std::string_view adapter_kind, bool admitted,
                              const std::optional<AuthDisconnectRequest>& expected,
                              const std::optional<AuthDisconnectRequest>& running) {
    if (!record || !admitted) return false;
    // The kind is compared as its exact name, so a listener left from a connection of another kind
    // under the same id is refused.
    if (adapter_kind != domain::broker_connection_dm::tessaro_kind_name(record->adapter_kind))
        return false;
    // A tt connection is not tied to a worker generation, so it skips this test and rests on the
    // session, revision and status alone.
    if (record->adapter_kind != TessaroKind::tt &&
        (!expected || !is_running_worker(*expected, running)))
        return false;
    // A connecting record passes whether enabled or not, because a worker already reports during
    // its login. A connected one must also be enabled: connected and disabled is refused, as is
    // any other status.
    return record->status == BrokerConnectionStatus::connecting ||
           (record->status == BrokerConnectionStatus::connected && record->enabled);
}

// Identity is the generation together with the connection id and the adapter type. With generation
// 4 expected and 5 running for the same connection the answer is false, so what the replaced
// worker still sends is not taken for its successor's.
bool is_running_worker(const AuthDisconnectRequest& worker,
                       const std::optional<AuthDisconnectRequest>& running) {
    // Generation 0 names no worker: two requests that both carry 0 do not match, even when their
    // ids and types are equal.
    return worker.worker_generation != 0 && running &&
           worker.worker_generation == running->worker_generation &&
           worker.connection_id == running->connection_id &&
           worker.adapter_type == running->adapter_type;
}

// For a caller that already holds the fence's lock. `expected` is read under that same lock when
// events are authorized, so writing it outside would race with them.
bool expect_running_worker_fenced(const platform::shell::AppHandle& app,
                                  domain::broker_connection_dm::ExpectedWorker& expected,
                                  std::string_view adapter_kind, std::string_view connection_id) {
    // The result is assigned even when no worker is found, which clears an earlier expectation: a
    // stale generation does not stay behind after a false answer.
    expected.worker = app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker(
        adapter_kind, connection_id);
    return expected.worker.has_value();
}

// The same for a caller outside the fence: the lookup and the write share one hold of the lock, so
// no admission sees one without the other.
bool expect_running_worker(const platform::shell::AppHandle& app,
                           domain::broker_connection_dm::ExpectedWorker& expected,
                           std::string_view adapter_kind, std::string_view connection_id) {
    return app.state<state::broker_state::MetadataRouteFenceState>()->with_route_fence(
        [&] { return expect_running_worker_fenced(app, expected, adapter_kind, connection_id); });
}

// Nothing is changed under the first hold of the fence; it only proves that the status belongs to
// the current route and captures the owner. The status itself is applied in the publish step.
void route_connection_status(
    const platform::shell::AppHandle& app, const outbound_events::SessionEventRoutes& routes,
    const WorkerEventRoute& route, const std::optional<AuthDisconnectRequest>& target,
    np::ConnectionStatusEvent status,
    const std::shared_ptr<state::marketdata_state::BrokerWsStatusState>& ws_status) {
    (void)with_authorized_worker_event(
        app, route, target, status,
        [&](np::ConnectionStatusEvent event) {
            // The owner is read under the lock, together with the admission, so that it is the
            // owner of the session that passed. Read after the release, it could be missing after
            // a logout or belong to the next sign-in.
            std::optional<std::string> owner_profile;
            if (auto owner = state::auth_state::operation_owner_profile(app))
                owner_profile = std::move(*owner);
            return std::pair(event, std::move(owner_profile));
        },
        [&](std::pair<np::ConnectionStatusEvent, std::optional<std::string>> applied) {
            const auto& [event, owner_profile] = applied;
            // Only these two statuses reach the journal, and only when the event named its worker
            // and an owner was found. A disconnect without a target skips the journal but still
            // changes the connection's status below.
            const bool down = event.status == np::ConnectionStatus::disconnected ||
                              event.status == np::ConnectionStatus::failed;
            // The journal and the status's route advance take the fence again.
            if (down && target && owner_profile)
                routes.journal_route_disconnect(app, *owner_profile, *target);
            // The session's record takes the status with the route's advance (see there).
            (void)routes.apply_connection_status(app, route.connection_id, event.status,
                                                 event.reason_code, ws_status.get());
        });
}

// Turns the outcome of an ingest into at most one front-end event. It runs after the fence is
// released and touches no fill state. `wrap_error` chooses whether an error goes out under TF0001,
// with its message as the detail, or as it came.
void emit_fill_ingest(const platform::shell::AppHandle& app,
                      state::trades_state::TradeFillIngest ingested, bool wrap_error) {
    using Kind = state::trades_state::TradeFillIngest::Kind;
    switch (ingested.kind) {
        case Kind::new_fill:
            // The fill is optional in the outcome, so a kind that promises one but carries none
            // emits nothing.
            if (ingested.fill) outbound_events::emit_trade_fill(app, std::move(*ingested.fill));
            return;
        case Kind::normalization:
            if (ingested.fill)
                outbound_events::emit_trade_fill_normalization(app, std::move(*ingested.fill));
            return;
        case Kind::ignored:
            return;
        case Kind::error:
            break;
    }
    // An error outcome without an error object still reaches the front end, as a default error, so
    // the failure is not silent.
    auto error = std::move(ingested.error).value_or(ozmira_shared::error::ApiError{});
    // Logged once where it is wrapped.
    if (wrap_error) error = ozmira_shared::error::api_error_with_detail("TF0001", error.error_msg);
    outbound_events::emit_websocket_error(app, std::move(error));
}

namespace {

// The shared path of both fill entries. `ctp` asks for the client's order id to be looked up
// before the ingest, `wrap_error` is kept for the emission afterwards. A refused event is dropped
// without an error.
void route_fill(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                const std::optional<AuthDisconnectRequest>& target, np::TradeFill fill, bool ctp,
                bool wrap_error) {
    (void)with_authorized_worker_event(
        app, route, target, std::move(fill),
        [&](np::TradeFill taken) {
            // The route's connection id replaces whatever the worker wrote, and does so first, so
            // that the order lookup and the ingest both work with the admitted connection.
            taken.connection_id = route.connection_id;
            // A CTP fill names its order by the broker's identity only: the book knows the
            // client's.
            if (ctp) state::orders_state::enrich_fill_client_order_id(app, taken);
            // Stamped under the lock just before the ingest, so any wait for the fence is counted
            // in the time before this stamp.
            taken.latency.backend_received_ms = app.runtime().wall_clock().now_unix_ms();
            // The ingest must finish before the lock is released, or a logout could come between
            // the admission and the stored fill. Its outcome is carried out to be emitted.
            return trades_services::ingest_trade_fill(app, std::move(taken));
        },
        [&](state::trades_state::TradeFillIngest ingested) {
            emit_fill_ingest(app, std::move(ingested), wrap_error);
        });
}

// The shared path of both order entries: the book and its alerts change together under the lock,
// and the resulting record is handed on after it.
void route_order(const platform::shell::AppHandle& app,
                 const outbound_events::SessionEventRoutes& routes, const WorkerEventRoute& route,
                 const std::optional<AuthDisconnectRequest>& target, np::Order order, bool ctp) {
    (void)with_authorized_worker_event(
        app, route, target, std::move(order),
        [&](np::Order taken) {
            return state::orders_state::order_state_apply_and_alert(app, std::move(taken), ctp);
        },
        [&](state::orders_state::OrderEmitRecord record) {
            // The handler is optional. Without one the order is still stored and its alerts are
            // updated; only the notification is left out.
            if (routes.orders_changed != nullptr)
                routes.orders_changed(app, std::move(record), route.adapter_kind);
        });
}

}  // namespace

// Ingest errors are wrapped as TF0001 here, and no client order id is looked up.
void route_fill_event(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                      const std::optional<AuthDisconnectRequest>& target, np::TradeFill fill) {
    route_fill(app, route, target, std::move(fill), false, true);
}

// Ingest errors keep their own code here, and the caller says whether the fill is a CTP one that
// needs its client order id.
void route_nats_worker_event(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                             const std::optional<AuthDisconnectRequest>& target, np::TradeFill fill,
                             bool ctp) {
    route_fill(app, route, target, std::move(fill), ctp, false);
}

// An order from this entry is applied without the CTP handling; the caller has no say in it.
void route_order_event(const platform::shell::AppHandle& app,
                       const outbound_events::SessionEventRoutes& routes,
                       const WorkerEventRoute& route,
                       const std::optional<AuthDisconnectRequest>& target, np::Order order) {
    route_order(app, routes, route, target, std::move(order), false);
}

void route_nats_order_event(const platform::shell::AppHandle& app,
                            const outbound_events::SessionEventRoutes& routes,
                            const WorkerEventRoute& route,
                            const std::optional<AuthDisconnectRequest>& target, np::Order order,
                            bool ctp) {
    route_order(app, routes, route, target, std::move(order), ctp);
}

// Uses the positions authorization in place of the worker event one, so a packet is not refused
// because of the connection's status. It therefore calls the fence directly and not through
// `with_authorized_worker_event`.
void route_positions_event(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                           np::TraderAccountPositionsPacket packet) {
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    const auto event_route = worker_event_route_of(route);
    (void)fence->with_authorized_worker_route(
        event_route, [&] { return authorize_positions_route(app, route, event_route); },
        [&](np::TraderAccountPositionsPacket taken) {
            // Positions are filed under the admitted connection. The settlement path later removes
            // them by this same id, so a differing id from the packet would leave them behind.
            taken.connection_id = route.connection_id;
            // Stays empty when no position state is registered; the publish step then emits
            // nothing.
            std::optional<dtos::events_dtos::TraderPositionBatch> batch;
            if (auto positions = app.try_state<state::trades_state::TraderPositionState>())
                batch = state::trades_state::trader_positions_apply_snapshot(*positions,
                                                                             std::move(taken));
            return batch;
        },
        [&](std::optional<dtos::events_dtos::TraderPositionBatch> batch) {
            if (batch) outbound_events::emit_trade_positions(app, std::move(*batch));
        },
        std::move(packet));
}

namespace {

// One batch of an operation's outcome, under the fence: the first time the operation's result is
// prepared (and kept by the caller), then the book's next changes, each with its alerts; none when
// the book has no more (the projection finished or stale).
std::optional<std::vector<state::orders_state::OrderEmitRecord>> apply_operation_batch(
    const platform::shell::AppHandle& app, state::orders_state::OrderState& book,
    const ozmira_shared::domain::orders::OrderOperation& operation,
    std::optional<state::orders_state::OperationApplyContext>& context) {
    // Preparing happens once per operation. The context belongs to the caller and survives the
    // release of the lock, so the next call continues the projection and does not start it again.
    if (!context) context = book.prepare_operation_apply(operation);
    auto changed = book.apply_operation_event(*context);
    // None is the end of the work and differs from an empty list, which still counts as a batch
    // and makes the caller ask again.
    if (!changed) return std::nullopt;
    auto alerts = app.try_state<state::orders_state::OrderAlertState>();
    // One time for the whole batch, so that all alerts it changes carry the same moment.
    const std::uint64_t now_ms = app.runtime().wall_clock().now_unix_ms();
    std::vector<state::orders_state::OrderEmitRecord> records;
    records.reserve(changed->size());
    for (auto& view : *changed) {
        state::orders_state::OrderEmitRecord record;
        // The alerts must read the order before the view is moved into the record on the next
        // statement.
        if (alerts) record.changed_alerts = alerts->apply_order_update(view.order, now_ms);
        // Marked as stored because the book has already taken the change; the record goes through
        // the same handler as an order reported by a worker.
        record.result = {state::orders_state::IncomingOrderResult::Kind::stored, std::move(view),
                         std::nullopt};
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

// Applies one batch under one hold of the fence and authorizes anew each time. The answer tells
// the caller whether to go on: a batch was applied, the book had no more, or the operation is not
// authorized.
OperationOutcomeApplied apply_order_update_routed(
    const platform::shell::AppHandle& app, const std::string& owner_profile,
    const ozmira_shared::domain::orders::OrderOperation& operation,
    std::optional<state::orders_state::OperationApplyContext>& context) {
    auto book = app.try_state<state::orders_state::OrderState>();
    auto fence = app.try_state<state::broker_state::MetadataRouteFenceState>();
    // The supervisor is only tested for presence here; the authorization asks it for the running
    // worker under the lock. With one of the three states absent the outcome is treated as not
    // authorized.
    if (!book || !fence || !app.try_state<infra::adapters::BrokerWorkerSupervisor>())
        return OperationOutcomeApplied::not_authorized;
    const auto& target = operation.identity.target;
    const state::broker_state::RouteIdentity route{target.connection_id, target.adapter_type};
    auto routes = app.try_state<outbound_events::SessionEventRoutes>();
    // The operation is passed as a const reference and not moved, since the caller needs it again
    // for the next batch.
    const auto published = fence->with_authorized_worker_route(
        route, [&] { return authorize_journaled_operation(app, owner_profile, target); },
        [&](const ozmira_shared::domain::orders::OrderOperation& op) {
            return apply_operation_batch(app, *book, op, context);
        },
        [&](std::optional<std::vector<state::orders_state::OrderEmitRecord>> records) {
            if (!records) return OperationOutcomeApplied::applied_without_updates;
            // Without a handler the batch stays applied in the book and still counts as one with
            // updates, so the remaining batches follow.
            if (routes && routes->orders_changed != nullptr)
                for (auto& record : *records)
                    routes->orders_changed(app, std::move(record), target.adapter_type);
            return OperationOutcomeApplied::applied_with_updates;
        },
        operation);
    // The fence gives no value when the authorization refused, so that the publish step did not
    // run.
    return published.value_or(OperationOutcomeApplied::not_authorized);
}

// Runs the batches until the book has no more or the authorization fails. For an outcome of two
// batches there are three calls: two answer with updates, the third without, and the loop ends.
// The lock is free between them, so other events get their turn and a logout stops the rest.
void apply_operation_outcome_routed(
    const platform::shell::AppHandle& app, const std::string& owner_profile,
    const ozmira_shared::domain::orders::OrderOperation& operation) {
    // An adapter type that is no known kind's name has no route, so its outcome is left alone.
    if (!domain::broker_connection_dm::read_tessaro_kind(operation.identity.target.adapter_type))
        return;
    // Declared outside the loop on purpose: a new context in each round would prepare the
    // operation again and lose the progress of the projection.
    std::optional<state::orders_state::OperationApplyContext> context;
    while (apply_order_update_routed(app, owner_profile, operation, context) ==
           OperationOutcomeApplied::applied_with_updates) {
    }
}

namespace {

// The settlement service is the one caller of the settlement rows and names their records.
constexpr std::string_view kSettlementRouteLog =
    "ozmira_halvo::services::trading_account_services::settlement_service";

// The adapter type comes first here, whereas a route identity starts with the connection id. Both
// are strings, so a swapped pair would compile and then fail to match the running worker.
AuthDisconnectRequest settlement_worker_of(const state::trading_account_state::SettlementRoute& r) {
    return {r.adapter_type, r.connection_id, r.worker_generation};
}

}  // namespace

// Retires a connection's live positions when its settlement observation no longer holds. True
// means that the route was authorized, not that positions were removed: the settlement state may
// decline, and then nothing is logged or emitted.
bool route_settlement_observation(const platform::shell::AppHandle& app,
                                  const state::trading_account_state::SettlementRoute& route,
                                  std::optional<std::uint64_t> token,
                                  std::optional<std::string_view> error_key) {
    const auto worker = settlement_worker_of(route);
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    return fence->with_authorized_worker_route(
        state::broker_state::RouteIdentity{route.connection_id, route.adapter_type},
        [&] {
            return authorize_settlement_route(app, route.session_key, route.adapter_revision,
                                              worker);
        },
        [&](std::optional<std::uint64_t> taken)
            -> std::optional<dtos::events_dtos::TraderPositionBatch> {
            auto settlement = app.try_state<state::trading_account_state::SettlementState>();
            auto positions = app.try_state<state::trades_state::TraderPositionState>();
            // The position state is tested before the settlement state is asked, so the latter's
            // decision is not taken when there are no positions to act on. A false answer leaves
            // the positions as they are.
            if (!settlement || !positions || !settlement->settlement_snapshot_order_b(route, taken))
                return std::nullopt;
            // Removed under the same hold of the lock as the settlement's decision, so no newer
            // positions packet can be applied between the two and then be removed by mistake.
            return state::trades_state::trader_positions_remove_for_owner(*positions,
                                                                          route.connection_id);
        },
        [&](std::optional<dtos::events_dtos::TraderPositionBatch> batch) {
            if (!batch) return;
            constexpr std::string_view kRetired =
                "Settlement observation lost authority; unchanged live positions retired";
            const std::string generation = std::to_string(route.worker_generation);
            // The two records differ only in `error_key`, which is left out when absent and not
            // logged as an empty text.
            if (error_key) {
                lib::logging::log_fields(lib::logging::Level::Warn, kSettlementRouteLog, kRetired,
                                         {{"stage", "settlement_observation"},
                                          {"adapter_type", route.adapter_type},
                                          {"connection_id", route.connection_id},
                                          {"worker_generation", generation},
                                          {"error_key", std::string(*error_key)}});
            } else {
                lib::logging::log_fields(lib::logging::Level::Warn, kSettlementRouteLog, kRetired,
                                         {{"stage", "settlement_observation"},
                                          {"adapter_type", route.adapter_type},
                                          {"connection_id", route.connection_id},
                                          {"worker_generation", generation}});
            }
            outbound_events::emit_trade_positions(app, std::move(*batch));
        },
        token);
}

// The result has two layers: no value when the route is not authorized, an inner error when the
// settlement state rejects the session or revision, and Ok otherwise, even when nothing was
// applied.
std::optional<ozmira_shared::Result<void>> route_settlement_request(
    const platform::shell::AppHandle& app,
    const state::trading_account_state::SettlementRoute& route, std::string_view session_id,
    std::uint32_t revision, std::vector<np::TraderAccountPositionsPacket> packets) {
    using Batches = std::vector<dtos::events_dtos::TraderPositionBatch>;
    const auto worker = settlement_worker_of(route);
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    return fence->with_authorized_worker_route(
        state::broker_state::RouteIdentity{route.connection_id, route.adapter_type},
        [&] {
            return authorize_settlement_route(app, route.session_key, route.adapter_revision,
                                              worker);
        },
        [&](std::vector<np::TraderAccountPositionsPacket> reply) -> ozmira_shared::Result<Batches> {
            auto settlement = app.try_state<state::trading_account_state::SettlementState>();
            if (!settlement) return Batches{};
            // Asked before any packet is touched, so a reply that is rejected or brings nothing
            // new cannot overwrite newer positions.
            switch (settlement->settlement_snapshot_order_c(route, session_id, revision)) {
                case state::trading_account_state::SettlementAdmission::rejected:
                    return ozmira_shared::Err(
                        ozmira_shared::error::api_error_from_code("AS0001").with_key(
                            "AS0001.staleSession"));
                case state::trading_account_state::SettlementAdmission::unchanged:
                    // An unchanged answer is a success: the packets are dropped and no position
                    // event goes out.
                    return Batches{};
                case state::trading_account_state::SettlementAdmission::advanced:
                    break;
            }
            Batches batches;
            auto positions = app.try_state<state::trades_state::TraderPositionState>();
            if (!positions) return batches;
            batches.reserve(reply.size());
            for (auto& packet : reply) {
                // As for a worker's own packets, the route's id wins over the one in the reply. A
                // reply without packets skips the loop and leaves the stored positions untouched.
                packet.connection_id = route.connection_id;
                batches.push_back(state::trades_state::trader_positions_apply_snapshot(
                    *positions, std::move(packet)));
            }
            return batches;
        },
        [&](ozmira_shared::Result<Batches> batches) -> ozmira_shared::Result<void> {
            if (!batches) return ozmira_shared::Err(std::move(batches).error());
            // The batches are emitted in the order of the reply's packets, after all of them were
            // applied under a single hold of the fence.
            for (auto& batch : *batches)
                outbound_events::emit_trade_positions(app, std::move(batch));
            return ozmira_shared::Ok;
        },
        std::move(packets));
}

}  // namespace ozmira_halvo::services::metadata_services
