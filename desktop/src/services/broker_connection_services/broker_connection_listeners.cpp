#include "services/broker_connection_services/broker_connection_listeners.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "infra/nats_manager/nats_manager.hpp"
#include "outbound_events/session_event_routes.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/nats/event_listener.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_connection_state/listener_registrations.hpp"

namespace ozmira_halvo::services::broker_connection_services {

namespace asio = boost::asio;
namespace nats = ozmira_shared::nats;
namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::WorkerEventRoute;
using infra::nats_manager::start_event_listener;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using state::broker_connection_state::ListenerKind;
using state::broker_connection_state::ListenerRegistrations;

namespace {

using SubjectBuilder = Result<std::string> (*)(const nats::BrokerSubjectScope&);

Result<std::string> connection_subject(const BrokerConnectionRecord& record, SubjectBuilder build) {
    auto scope = nats::broker_subject_scope("broker", tessaro_kind_name(record.adapter_kind),
                                            record.connection_id);
    if (!scope) return Err(std::move(scope).error());
    return build(*scope);
}

// Builds the subject, starts the listener and registers its task for the connection.
template <class T>
asio::awaitable<Result<void>> start_registered(platform::shell::AppHandle app,
                                               BrokerConnectionRecord record, SubjectBuilder build,
                                               std::string name, std::function<void(T)> handler) {
    auto subject = connection_subject(record, build);
    if (!subject) co_return Err(std::move(subject).error());
    auto starting =
        start_event_listener<T>(app, std::move(*subject), std::move(name), std::move(handler));
    auto started = co_await std::move(starting);
    if (!started) co_return Err(std::move(started).error());
    app.state<state::broker_connection_state::BrokerConnectionState>()->register_listeners(
        record.connection_id, std::move(*started));
    co_return Ok;
}

WorkerEventRoute event_route(const BrokerConnectionRecord& record, std::string session_key,
                             std::optional<std::string> owner_profile,
                             std::uint64_t adapter_revision) {
    return {record.connection_id, std::string(tessaro_kind_name(record.adapter_kind)),
            std::move(session_key), std::move(owner_profile), adapter_revision};
}

using OperationWorkerEvent = ozmira_shared::domain::orders::OrderOperationWorkerEvent;

void handle_order(const platform::shell::AppHandle& app,
                  const outbound_events::SessionEventRoutes& routes, const WorkerEventRoute& route,
                  np::OrderEvent event) {
    // The listener's connection, whatever the worker wrote: everything downstream keys the order
    // by it.
    event.payload.connection_id = route.connection_id;
    if (event.target && route.owner_profile)
        orders_services::journal_observe_order_update(app, *route.owner_profile, *event.target,
                                                      event.payload);
    metadata_services::route_order_event(app, routes, route, event.target,
                                         std::move(event.payload));
}

void handle_operation_result(const platform::shell::AppHandle& app, const std::string& owner,
                             const OperationWorkerEvent& event) {
    // A result that names no worker cannot be matched to the operation it answers.
    if (!event.target) return;
    orders_services::journal_observe_operation_result(app, owner, *event.target, event.payload);
}

void handle_provider_status(const platform::shell::AppHandle& app, const std::string& owner,
                            const np::ConnectionStatusWorkerEvent& event) {
    const auto status = event.payload.status;
    if (!event.target ||
        (status != np::ConnectionStatus::disconnected && status != np::ConnectionStatus::failed))
        return;
    orders_services::journal_observe_route_disconnect(app, owner, *event.target);
}

// The two provider listeners, holding the owner profile of the moment they start.
asio::awaitable<Result<void>> start_provider_listeners(platform::shell::AppHandle app,
                                                       BrokerConnectionRecord record) {
    auto owner = state::auth_state::operation_owner_profile(app);
    if (!owner) co_return Err(std::move(owner).error());
    std::function<void(OperationWorkerEvent)> on_result = [app, owner = *owner](auto event) {
        handle_operation_result(app, owner, event);
    };
    auto starting_results = start_registered<OperationWorkerEvent>(
        app, record, &nats::order_operation_result_evt_subject,
        std::string(kOrderProviderResultListener), std::move(on_result));
    auto results = co_await std::move(starting_results);
    if (!results) co_return results;
    std::function<void(np::ConnectionStatusWorkerEvent)> on_status =
        [app, owner = *owner](auto event) { handle_provider_status(app, owner, event); };
    auto starting_status = start_registered<np::ConnectionStatusWorkerEvent>(
        app, record, &nats::sys_conn_evt_subject, std::string(kOrderProviderStatusListener),
        std::move(on_status));
    co_return co_await std::move(starting_status);
}

// The order group after its key went in: the three listeners one after the other.
asio::awaitable<Result<void>> start_order_group(platform::shell::AppHandle app,
                                                BrokerConnectionRecord record,
                                                WorkerEventRoute route, std::string key) {
    auto registrations = app.state<ListenerRegistrations>();
    std::shared_ptr<const outbound_events::SessionEventRoutes> routes =
        app.state<outbound_events::SessionEventRoutes>();
    std::function<void(np::OrderEvent)> on_order = [app, routes, route](np::OrderEvent event) {
        handle_order(app, *routes, route, std::move(event));
    };
    auto starting_orders =
        start_registered<np::OrderEvent>(app, record, &nats::trade_order_evt_subject,
                                         std::string(kTradeOrderListener), std::move(on_order));
    auto orders = co_await std::move(starting_orders);
    if (!orders) {
        registrations->remove(ListenerKind::orders, key);
        co_return orders;
    }
    auto starting_providers = start_provider_listeners(app, record);
    auto providers = co_await std::move(starting_providers);
    if (!providers) {
        auto stopping = stop_broker_listeners(app, record.connection_id);
        co_await std::move(stopping);
    }
    co_return providers;
}

}  // namespace

asio::awaitable<Result<void>> ensure_order_listeners(platform::shell::AppHandle app,
                                                     BrokerConnectionRecord record,
                                                     std::string session_key,
                                                     std::uint64_t adapter_revision) {
    auto owner = state::auth_state::operation_owner_profile(app);
    if (!owner) co_return Err(std::move(owner).error());
    const auto key = state::broker_connection_state::listener_registration_key(
        record.adapter_kind, record.connection_id);
    if (!app.state<ListenerRegistrations>()->insert(ListenerKind::orders, key)) co_return Ok;
    auto route = event_route(record, std::move(session_key), std::move(*owner), adapter_revision);
    auto starting = start_order_group(app, std::move(record), std::move(route), key);
    co_return co_await std::move(starting);
}

asio::awaitable<Result<void>> ensure_trade_fill_listener(platform::shell::AppHandle app,
                                                         BrokerConnectionRecord record,
                                                         std::string session_key,
                                                         std::uint64_t adapter_revision) {
    const auto key = state::broker_connection_state::listener_registration_key(
        record.adapter_kind, record.connection_id);
    auto registrations = app.state<ListenerRegistrations>();
    if (!registrations->insert(ListenerKind::trade_fills, key)) co_return Ok;
    auto route = event_route(record, std::move(session_key), std::nullopt, adapter_revision);
    std::function<void(np::TradeFillEvent)> on_fill = [app, route](np::TradeFillEvent event) {
        metadata_services::route_fill_event(app, route, event.target, std::move(event.payload));
    };
    auto starting =
        start_registered<np::TradeFillEvent>(app, record, &nats::trade_fill_evt_subject,
                                             std::string(kTradeFillListener), std::move(on_fill));
    auto started = co_await std::move(starting);
    if (started) co_return Ok;
    registrations->remove(ListenerKind::trade_fills, key);
    auto stopping = stop_broker_listeners(app, record.connection_id);
    co_await std::move(stopping);
    co_return started;
}

asio::awaitable<void> stop_broker_listeners(platform::shell::AppHandle app,
                                            std::string connection_id) {
    auto tasks = app.state<state::broker_connection_state::BrokerConnectionState>()->take_listeners(
        connection_id);
    auto dropping = nats::event_listener::drop_event_subscriptions(std::move(tasks));
    co_await std::move(dropping);
    app.state<ListenerRegistrations>()->forget_connection(connection_id);
}

}  // namespace ozmira_halvo::services::broker_connection_services
