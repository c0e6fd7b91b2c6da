#include "services/metadata_services/worker_event_routes.hpp"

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

namespace ozmira_halvo::services::metadata_services {

namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;

bool route_matches_connection(const std::optional<BrokerConnectionRecord>& record,
                              std::string_view adapter_kind, bool admitted,
                              const std::optional<AuthDisconnectRequest>& expected,
                              const std::optional<AuthDisconnectRequest>& running) {
    if (!record || !admitted) return false;
    if (adapter_kind != domain::broker_connection_dm::tessaro_kind_name(record->adapter_kind))
        return false;
    if (record->adapter_kind != TessaroKind::tt &&
        (!expected || !is_running_worker(*expected, running)))
        return false;
    return record->status == BrokerConnectionStatus::connecting ||
           (record->status == BrokerConnectionStatus::connected && record->enabled);
}

bool is_running_worker(const AuthDisconnectRequest& worker,
                       const std::optional<AuthDisconnectRequest>& running) {
    return worker.worker_generation != 0 && running &&
           worker.worker_generation == running->worker_generation &&
           worker.connection_id == running->connection_id &&
           worker.adapter_type == running->adapter_type;
}

bool expect_running_worker_fenced(const platform::shell::AppHandle& app,
                                  domain::broker_connection_dm::ExpectedWorker& expected,
                                  std::string_view adapter_kind, std::string_view connection_id) {
    expected.worker = app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker(
        adapter_kind, connection_id);
    return expected.worker.has_value();
}

bool expect_running_worker(const platform::shell::AppHandle& app,
                           domain::broker_connection_dm::ExpectedWorker& expected,
                           std::string_view adapter_kind, std::string_view connection_id) {
    return app.state<state::broker_state::MetadataRouteFenceState>()->fenced(
        [&] { return expect_running_worker_fenced(app, expected, adapter_kind, connection_id); });
}

void route_connection_status(
    const platform::shell::AppHandle& app, const outbound_events::SessionEventRoutes& routes,
    const WorkerEventRoute& route, const std::optional<AuthDisconnectRequest>& target,
    np::ConnectionStatusEvent status,
    const std::shared_ptr<state::marketdata_state::BrokerWsStatusState>& ws_status) {
    const bool applied = with_admitted_route(app, route, target, [&] {
        ws_status->record_ws_status(status.status, status.reason_code);
        const bool down = status.status == np::ConnectionStatus::disconnected ||
                          status.status == np::ConnectionStatus::failed;
        if (down && target) routes.journal_route_disconnect(app, route.owner_profile, *target);
    });
    if (!applied) return;
    (void)routes.apply_connection_status(app, route.connection_id, status.status,
                                         status.reason_code);
}

void emit_fill_ingest(const platform::shell::AppHandle& app,
                      state::trades_state::TradeFillIngest ingested, bool wrap_error) {
    using Kind = state::trades_state::TradeFillIngest::Kind;
    switch (ingested.kind) {
        case Kind::new_fill:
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
    auto error = std::move(ingested.error).value_or(ozmira_shared::error::ApiError{});
    // Logged once where it is wrapped.
    if (wrap_error) error = ozmira_shared::error::api_error_with_detail("TF0001", error.error_msg);
    outbound_events::emit_websocket_error(app, std::move(error));
}

namespace {

void route_fill(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                const std::optional<AuthDisconnectRequest>& target, np::TradeFill fill, bool ctp,
                bool wrap_error) {
    std::optional<state::trades_state::TradeFillIngest> ingested;
    (void)with_admitted_route(app, route, target, [&] {
        fill.connection_id = route.connection_id;
        fill.latency.backend_received_ms = app.runtime().wall_clock().now_unix_ms();
        // A CTP fill names its order by the broker's identity only: the book knows the client's.
        if (ctp) state::orders_state::enrich_fill_client_order_id(app, fill);
        ingested = trades_services::ingest_trade_fill(app, std::move(fill));
    });
    if (ingested) emit_fill_ingest(app, std::move(*ingested), wrap_error);
}

void route_order(const platform::shell::AppHandle& app,
                 const outbound_events::SessionEventRoutes& routes, const WorkerEventRoute& route,
                 const std::optional<AuthDisconnectRequest>& target, np::Order order, bool ctp) {
    std::optional<state::orders_state::OrderEmitRecord> record;
    (void)with_admitted_route(app, route, target, [&] {
        record = state::orders_state::order_state_apply_and_alert(app, std::move(order), ctp);
    });
    if (!record || routes.orders_changed == nullptr) return;
    routes.orders_changed(app, std::move(*record), route.adapter_kind);
}

}  // namespace

void route_fill_event(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                      const std::optional<AuthDisconnectRequest>& target, np::TradeFill fill) {
    route_fill(app, route, target, std::move(fill), false, true);
}

void route_nats_worker_event(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                             const std::optional<AuthDisconnectRequest>& target, np::TradeFill fill,
                             bool ctp) {
    route_fill(app, route, target, std::move(fill), ctp, false);
}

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

void route_positions_event(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                           np::TraderAccountPositionsPacket packet) {
    auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
    const auto record = records->get(route.connection_id);
    if (!record) return;
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    auto supervisor = app.state<infra::adapters::BrokerWorkerSupervisor>();
    std::optional<dtos::events_dtos::TraderPositionBatch> batch;
    fence->fenced([&] {
        if (!route_admitted(app, route)) return;
        // A packet of a worker generation the listener was not started for is not this
        // connection's account any more.
        const auto& expected = expected_worker_of(route);
        if (record->adapter_kind != TessaroKind::tt &&
            (!expected ||
             !is_running_worker(*expected,
                                supervisor->find_worker(route.adapter_kind, route.connection_id))))
            return;
        packet.connection_id = route.connection_id;
        if (auto positions = app.try_state<state::trades_state::TraderPositionState>())
            batch =
                state::trades_state::trader_positions_apply_snapshot(*positions, std::move(packet));
    });
    if (batch) outbound_events::emit_trade_positions(app, std::move(*batch));
}

void apply_operation_outcome_routed(
    const platform::shell::AppHandle& app, const std::string& owner_profile,
    const ozmira_shared::domain::orders::OrderOperation& operation) {
    auto book = app.try_state<state::orders_state::OrderState>();
    if (!book) return;
    const auto& target = operation.identity.target;
    if (!domain::broker_connection_dm::read_tessaro_kind(target.adapter_type)) return;
    auto fence = app.try_state<state::broker_state::MetadataRouteFenceState>();
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    if (!fence || !supervisor) return;
    auto config = app.try_state<state::config_state::RuntimeConfigState>();
    auto alerts = app.try_state<state::orders_state::OrderAlertState>();
    auto routes = app.try_state<outbound_events::SessionEventRoutes>();

    std::optional<state::orders_state::OperationApplyContext> context;
    for (;;) {
        std::vector<state::orders_state::OrderEmitRecord> records;
        const bool go_on = fence->fenced([&] {
            if (config && config->contains_key(target.connection_id)) return false;
            auto current = state::auth_state::operation_owner_profile(app);
            if (!current || *current != owner_profile) return false;
            if (!is_running_worker(
                    target, supervisor->find_worker(target.adapter_type, target.connection_id)))
                return false;
            if (!context) context = book->prepare_operation_apply(operation);
            auto changed = book->apply_operation_event(*context);
            if (!changed) return false;
            const std::uint64_t now_ms = app.runtime().wall_clock().now_unix_ms();
            records.reserve(changed->size());
            for (auto& view : *changed) {
                state::orders_state::OrderEmitRecord record;
                if (alerts) record.changed_alerts = alerts->apply_order_update(view.order, now_ms);
                record.result = {state::orders_state::IncomingOrderResult::Kind::stored,
                                 std::move(view), std::nullopt};
                records.push_back(std::move(record));
            }
            return true;
        });
        if (routes && routes->orders_changed != nullptr)
            for (auto& record : records)
                routes->orders_changed(app, std::move(record), target.adapter_type);
        if (!go_on) return;
    }
}

}  // namespace ozmira_halvo::services::metadata_services
