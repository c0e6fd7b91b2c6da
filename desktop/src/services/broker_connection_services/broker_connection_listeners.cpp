#include "services/broker_connection_services/broker_connection_listeners.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "adapters/worker_supervisor.hpp"
#include "infra/nats_manager/nats_manager.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/session_event_routes.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/nats/event_listener.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/marketdata_services/connection_status_routes.hpp"
#include "services/marketdata_services/market_data_dom_ticks.hpp"
#include "services/marketdata_services/provider_tick_routing.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_connection_state/listener_registrations.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

namespace asio = boost::asio;
namespace nats = ozmira_shared::nats;
namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::WorkerEventRoute;
using infra::nats_manager::start_delivered_event_listener;
using infra::nats_manager::start_event_listener;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using state::broker_connection_state::ListenerKind;
using state::broker_connection_state::ListenerRegistrations;

namespace {

constexpr std::string_view kConnectionServiceLog =
    "ozmira_halvo::services::broker_connection_services::broker_connection_service";

using SubjectBuilder = Result<std::string> (*)(const nats::BrokerSubjectScope&);

Result<std::string> connection_subject(const BrokerConnectionRecord& record, SubjectBuilder build) {
    auto scope = nats::broker_subject_scope("broker", tessaro_kind_name(record.adapter_kind),
                                            record.connection_id);
    if (!scope) return Err(std::move(scope).error());
    return build(*scope);
}

// Where a listener's handler runs: on a runtime thread, or where the client library delivers the
// message (for the price and depth streams, whose handling is short and never waits: a hop to a
// runtime thread would add its wake-up and its queueing to every tick).
enum class Delivery { runtime, where_delivered };

// Builds the subject, starts the listener and registers its task for the connection.
template <class T>
asio::awaitable<Result<void>> start_registered(platform::shell::AppHandle app,
                                               BrokerConnectionRecord record, SubjectBuilder build,
                                               std::string name, std::function<void(T)> handler,
                                               Delivery delivery = Delivery::runtime) {
    auto subject = connection_subject(record, build);
    if (!subject) co_return Err(std::move(subject).error());
    auto starting = delivery == Delivery::where_delivered
                        ? start_delivered_event_listener<T>(app, std::move(*subject),
                                                            std::move(name), std::move(handler))
                        : start_event_listener<T>(app, std::move(*subject), std::move(name),
                                                  std::move(handler));
    auto started = co_await std::move(starting);
    if (!started) co_return Err(std::move(started).error());
    app.state<state::broker_connection_state::BrokerConnectionState>()->register_listeners(
        record.connection_id, std::move(*started));
    co_return Ok;
}

WorkerEventRoute event_route(
    const BrokerConnectionRecord& record, std::string session_key,
    std::optional<std::string> owner_profile, std::uint64_t adapter_revision,
    std::shared_ptr<domain::broker_connection_dm::ExpectedWorker> expected) {
    return {record.connection_id,   std::string(tessaro_kind_name(record.adapter_kind)),
            std::move(session_key), std::move(owner_profile),
            adapter_revision,       std::move(expected)};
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
    metadata_services::route_nats_order_event(
        app, routes, route, event.target, std::move(event.payload), route.adapter_kind == "ctp");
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

// What a data listener's events pass, under the route fence's lock: the connect's session and
// adapter revision still current, and the worker named when the listeners started still the one
// running for the connection, so that a listener left from an earlier worker applies nothing of
// it after a restart. The states are held so that a tick does not look them up.
struct DataListenerRoute {
    metadata_services::RouteRequestIdentity identity;
    std::string adapter_kind;
    std::shared_ptr<domain::broker_connection_dm::ExpectedWorker> expected;
    std::shared_ptr<const state::broker_state::MetadataRouteFenceState> fence;
    std::shared_ptr<const infra::adapters::BrokerWorkerSupervisor> supervisor;
};

// Under the fence: `step` runs only while the route admits the listener's events; whether it ran.
template <class F>
bool with_data_listener_route(const platform::shell::AppHandle& app, const DataListenerRoute& route,
                              F&& step) {
    return route.fence->with_route_fence([&] {
        if (!metadata_services::route_request_is_current(app, route.identity)) return false;
        const auto& expected = route.expected->worker;
        if (!expected || !metadata_services::is_running_worker(
                             *expected, route.supervisor->find_worker(
                                            route.adapter_kind, route.identity.connection_id)))
            return false;
        std::forward<F>(step)();
        return true;
    });
}

bool data_listener_admits(const platform::shell::AppHandle& app, const DataListenerRoute& route) {
    return with_data_listener_route(app, route, [] {});
}

// One data listener of a kind: started (and registered) only when its key was new in its set.
template <class T>
asio::awaitable<Result<void>> ensure_data_listener(platform::shell::AppHandle app,
                                                   const BrokerConnectionRecord& record,
                                                   ListenerKind kind, SubjectBuilder build,
                                                   std::string_view name,
                                                   std::function<void(T)> handler,
                                                   Delivery delivery = Delivery::runtime) {
    const auto key = state::broker_connection_state::listener_registration_key(
        record.adapter_kind, record.connection_id);
    if (!app.state<ListenerRegistrations>()->insert(kind, key)) co_return Ok;
    auto starting = start_registered<T>(std::move(app), record, build, std::string(name),
                                        std::move(handler), delivery);
    co_return co_await std::move(starting);
}

// The product batches of the connection that serves product metadata: each applied under the
// fence only while that route stayed the same from its read to its store.
void apply_connection_product_batch(const platform::shell::AppHandle& app,
                                    const state::broker_state::RouteIdentity& route,
                                    np::ProductBatchEvent batch) {
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    const auto ticket =
        metadata_services::with_current_route_for_connection_products(*fence, route, app);
    if (!ticket || !metadata_services::with_current_route_connection_products_checked(
                       *fence, *ticket, app, std::move(batch.products))) {
        lib::logging::log_fields(lib::logging::Level::Debug, kConnectionServiceLog,
                                 "Discarding adapter product event because the metadata route "
                                 "changed",
                                 {{"connection_id", route.connection_id}});
    }
}

// Whether the connection serves product metadata now: the resolved metadata instance is this
// connection (ASCII case folded) and not a VKM one. Otherwise the error that says why.
Result<void> owns_metadata_route(const platform::shell::AppHandle& app,
                                 const BrokerConnectionRecord& record) {
    using metadata_services::AdapterCapability;
    const auto unavailable =
        metadata_services::runtime_adapter_unavailable_error(AdapterCapability::metadata);
    const auto serving = metadata_services::resolve_default_adapter_instance(app);
    if (!serving) return Err(unavailable);
    const auto fold = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    const auto& a = serving->connection_id;
    const auto& b = record.connection_id;
    const bool same =
        a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                           [&](char x, char y) { return fold(x) == fold(y); });
    if (!same ||
        serving->adapter_kind == tessaro_kind_name(domain::broker_connection_dm::TessaroKind::vkm))
        return Err(unavailable);
    return Ok;
}

}  // namespace

asio::awaitable<Result<void>> ensure_order_listeners(
    platform::shell::AppHandle app, BrokerConnectionRecord record, std::string session_key,
    std::uint64_t adapter_revision,
    std::shared_ptr<domain::broker_connection_dm::ExpectedWorker> expected_worker) {
    auto owner = state::auth_state::operation_owner_profile(app);
    if (!owner) co_return Err(std::move(owner).error());
    const auto key = state::broker_connection_state::listener_registration_key(
        record.adapter_kind, record.connection_id);
    if (!app.state<ListenerRegistrations>()->insert(ListenerKind::orders, key)) co_return Ok;
    auto route = event_route(record, std::move(session_key), std::move(*owner), adapter_revision,
                             std::move(expected_worker));
    auto starting = start_order_group(app, std::move(record), std::move(route), key);
    co_return co_await std::move(starting);
}

asio::awaitable<Result<void>> ensure_trade_fill_listener(
    platform::shell::AppHandle app, BrokerConnectionRecord record, std::string session_key,
    std::uint64_t adapter_revision,
    std::shared_ptr<domain::broker_connection_dm::ExpectedWorker> expected_worker) {
    const auto key = state::broker_connection_state::listener_registration_key(
        record.adapter_kind, record.connection_id);
    auto registrations = app.state<ListenerRegistrations>();
    if (!registrations->insert(ListenerKind::trade_fills, key)) co_return Ok;
    auto route = event_route(record, std::move(session_key), std::nullopt, adapter_revision,
                             std::move(expected_worker));
    const bool ctp = record.adapter_kind == domain::broker_connection_dm::TessaroKind::ctp;
    std::function<void(np::TradeFillEvent)> on_fill = [app, route, ctp](np::TradeFillEvent event) {
        metadata_services::route_nats_worker_event(app, route, event.target,
                                                   std::move(event.payload), ctp);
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

asio::awaitable<Result<void>> start_connection_listeners(platform::shell::AppHandle app,
                                                         BrokerConnectionRecord record,
                                                         std::string session_key,
                                                         std::uint64_t adapter_revision) {
    using domain::broker_connection_dm::TessaroKind;
    if (record.adapter_kind == TessaroKind::tt) co_return Ok;
    const std::string kind(tessaro_kind_name(record.adapter_kind));
    // The listeners start once the connection's worker runs: they take that worker's events only.
    // When none runs now, they take none (a worker started later comes with a connect of its own).
    auto expected = std::make_shared<domain::broker_connection_dm::ExpectedWorker>();
    (void)metadata_services::expect_running_worker(app, *expected, kind, record.connection_id);
    const DataListenerRoute route{{record.connection_id, std::move(session_key), adapter_revision},
                                  kind,
                                  std::move(expected),
                                  app.state<state::broker_state::MetadataRouteFenceState>(),
                                  app.state<infra::adapters::BrokerWorkerSupervisor>()};

    if (record.adapter_kind == TessaroKind::ctp) {
        if (auto hooks = app.try_state<ConnectionListenerHooks>();
            hooks && hooks->settlement_request_via_worker)
            hooks->settlement_request_via_worker(app, record.connection_id,
                                                 route.identity.session_identity, adapter_revision);
    } else {
        auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
        std::function<void(np::WsPingStatsEvent)> on_ping = [app, records,
                                                             route](np::WsPingStatsEvent event) {
            (void)with_data_listener_route(app, route, [&] {
                (void)records->set_rtt_ms(route.identity.connection_id, event.rtt_ms);
            });
        };
        auto ping = ensure_data_listener<np::WsPingStatsEvent>(
            app, record, ListenerKind::ping_statistics, &nats::sys_ping_evt_subject,
            kPingStatsListener, std::move(on_ping));
        if (auto started = co_await std::move(ping); !started) co_return started;
    }

    std::function<void(np::MarketDataPriceEnvelope)> on_price =
        [app, route](np::MarketDataPriceEnvelope price) {
            if (!data_listener_admits(app, route)) return;
            marketdata_services::apply_product_market_data(
                app, route.adapter_kind, route.identity.connection_id, std::move(price));
        };
    auto prices = ensure_data_listener<np::MarketDataPriceEnvelope>(
        app, record, ListenerKind::market_data_price, &nats::mktdata_price_evt_subject,
        kMarketDataPriceListener, std::move(on_price), Delivery::where_delivered);
    if (auto started = co_await std::move(prices); !started) co_return started;

    std::function<void(np::MarketDataDomPrice)> on_depth = [app,
                                                            route](np::MarketDataDomPrice tick) {
        if (!data_listener_admits(app, route)) return;
        marketdata_services::apply_adapter_dom_tick(app, route.adapter_kind,
                                                    route.identity.connection_id, std::move(tick));
    };
    auto depth = ensure_data_listener<np::MarketDataDomPrice>(
        app, record, ListenerKind::market_data_depth, &nats::mktdata_dom_price_evt_subject,
        kMarketDataDomListener, std::move(on_depth), Delivery::where_delivered);
    if (auto started = co_await std::move(depth); !started) co_return started;

    if (record.adapter_kind != TessaroKind::cqg) co_return Ok;
    if (auto owner = owns_metadata_route(app, record); !owner) {
        lib::logging::log_fields(lib::logging::Level::Warn, kConnectionServiceLog,
                                 "Skipping adapter shared metadata setup because this connection "
                                 "does not own the active configured route",
                                 {{"connection_id", record.connection_id},
                                  {"error_code", owner.error().error_code},
                                  {"error_msg", owner.error().error_msg}});
        co_return Ok;
    }
    const state::broker_state::RouteIdentity metadata_route{record.connection_id, kind};
    std::function<void(np::ProductBatchEvent)> on_batch =
        [app, route, metadata_route](np::ProductBatchEvent batch) {
            if (!data_listener_admits(app, route)) return;
            apply_connection_product_batch(app, metadata_route, std::move(batch));
        };
    auto batches = ensure_data_listener<np::ProductBatchEvent>(
        app, record, ListenerKind::product_batches, &nats::metadata_product_evt_subject,
        kProductBatchListener, std::move(on_batch));
    co_return co_await std::move(batches);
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
