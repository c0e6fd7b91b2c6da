/*
 * Fills the tables of functions through which lower areas (adapters, outbound events, login,
 * configuration, metadata, monitoring) call services they do not include themselves. Each builder
 * returns one table by value, and register_workflow_routes puts them into the application's
 * managed state, where they are found by type. An entry is either the address of a service
 * function or a small lambda that looks up state when called, drops a result the caller has no use
 * for, or answers for state that is not registered yet. Building a table therefore touches no
 * state and does no work of its own.
 */
#include "bootstrap/workflow_routes.hpp"

#include "adapters/worker_supervisor.hpp"
#include "api/marketdata_api/marketdata_provider_api.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/adapter_services/runtime_config_loader.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "services/broker_connection_services/credential_persistence.hpp"
#include "services/broker_connection_services/login_progress.hpp"
#include "services/broker_connection_services/session_connection_service.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/broker_services/broker_worker_disconnect_service.hpp"
#include "services/marketdata_services/connection_status_routes.hpp"
#include "services/marketdata_services/market_data_dom_ticks.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/marketdata_services/monitoring_price_source.hpp"
#include "services/marketdata_services/product_market_data_service.hpp"
#include "services/marketdata_services/provider_publication.hpp"
#include "services/marketdata_services/provider_tick_routing.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"
#include "services/metadata_services/login_catalogue.hpp"
#include "services/metadata_services/product_service.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/orders_services/order_update_emit.hpp"
#include "services/orders_services/profile_order_records.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_halvo::bootstrap {

// Holds plain function addresses and a lambda that captures nothing, so the table can be copied
// freely and keeps no application alive; the handle comes in with each call.
infra::adapters::AdapterWorkflowSteps adapter_workflow_steps() {
    infra::adapters::AdapterWorkflowSteps steps;
    steps.disconnect_worker_with_ack = &services::broker_services::disconnect_worker_with_ack;
    steps.load_runtime_config = &services::adapter_services::load_runtime_config_or_error;
    // The lambda fixes the signature the step needs and passes the service's answer on unchanged.
    // The adapter management table carries the same check, so both areas judge a session key by
    // one rule.
    steps.session_matches_user = [](const platform::shell::AppHandle& app,
                                    std::string_view session_key) {
        return services::application_services::session_matches_user(app, session_key);
    };
    steps.emit_login_progress = &services::broker_connection_services::emit_adapter_login_progress;
    return steps;
}

// What the adapter settings need from elsewhere: whether a session still belongs to the user, the
// packaged configuration, the saving of a change, and whether a connection still has something
// running.
services::config_services::AdapterManagementSteps adapter_management_steps() {
    services::config_services::AdapterManagementSteps steps;
    steps.session_matches_user = [](const platform::shell::AppHandle& app,
                                    std::string_view session_key) {
        return services::application_services::session_matches_user(app, session_key);
    };
    steps.reload_packaged_config = &services::adapter_services::load_packaged_runtime_config;
    // Adds the one argument the caller does not have, the credentials store, so that connections
    // and their credentials are saved through a single call. The store is looked up on each save
    // and must be registered by then, since the result is dereferenced without a test.
    steps.persist_mutation =
        [](const platform::shell::AppHandle& app, const std::filesystem::path& user_file,
           const domain::config_dm::RuntimeConfig& config, const std::string& user,
           const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& connections,
           const dtos::broker_connection_dtos::AdapterManagementMutation& mutation) {
            return services::broker_connection_services::persist_broker_connections(
                user_file, config, user, connections, mutation,
                *app.state<infra::security::BrokerCredentialsStore>());
        };
    // True as soon as either supervisor knows the connection. Both are looked up with try_state,
    // so a supervisor that is not registered counts as having nothing running instead of being an
    // error.
    steps.connection_runtime_exists = [](const platform::shell::AppHandle& app,
                                         const std::string& connection_id) {
        using domain::broker_connection_dm::TessaroKind;
        // A missing runtime supervisor does not end the search: the workers are still asked.
        const auto runtimes = app.try_state<services::broker_services::TessaroRuntimeSupervisor>();
        if (runtimes && runtimes->runtime_for(connection_id)) return true;
        const auto workers = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
        if (!workers) return false;
        // Workers are filed under kind and connection id together, and only the id is known here,
        // so the kinds are tried in turn. For a connection whose worker is a cqg one, vkm finds
        // nothing, cqg answers true and ctp is not asked. A new worker kind must be added to this
        // list, or its connections are reported as not running.
        for (const auto kind : {TessaroKind::vkm, TessaroKind::cqg, TessaroKind::ctp}) {
            if (workers->find_worker(kind, connection_id)) return true;
        }
        return false;
    };
    return steps;
}

// The login's calls into the order area and its own start-up. The journal step is a coroutine
// whose failure reaches the login; the profile record steps are the order services' functions as
// they stand.
services::auth_services::LoginSteps login_steps() {
    services::auth_services::LoginSteps steps;
    // Opens the journal for the owner by submitting an OpenOwner command and waiting for its
    // reply. The handle and the owner are taken by value, so they live in the coroutine's frame
    // for the whole wait.
    steps.recover_journal_owner =
        [](platform::shell::AppHandle app,
           std::string owner) -> boost::asio::awaitable<ozmira_shared::Result<void>> {
        auto opened = co_await services::orders_services::submit_journal_command(
            app, std::move(owner), state::orders_state::journal_command::OpenOwner{});
        // Only success or failure is passed on; the reply's value is dropped because the step
        // returns Result<void>.
        if (!opened) co_return ozmira_shared::Err(std::move(opened).error());
        co_return ozmira_shared::Ok;
    };
    steps.open_profile_records = &services::orders_services::open_profile_order_records;
    steps.close_profile_records = &services::orders_services::close_profile_order_records;
    steps.run_login_startup = &services::auth_services::run_login_startup;
    return steps;
}

// What retiring an adapter calls to close its connections and withdraw its market data. The two
// disconnect steps are awaited and can fail; retiring a provider is a plain call that reports
// nothing back.
services::config_services::AdapterRetirementSteps adapter_retirement_steps() {
    namespace connections = services::broker_connection_services;
    services::config_services::AdapterRetirementSteps steps;
    // The listener map is passed by reference through both coroutines, so the caller must keep it
    // alive until this step has been awaited to the end.
    steps.disconnect_vkm_session = [](platform::shell::AppHandle app, std::string connection_id,
                                      outbound_events::AdapterListenerMap& listeners)
        -> boost::asio::awaitable<ozmira_shared::Result<void>> {
        auto closing = connections::disconnect_vkm_session(std::move(app), std::move(connection_id),
                                                           listeners);
        // An asio awaitable can be awaited only once and only as an rvalue, hence the move. The
        // disconnect does its work during this wait, not when it was created above.
        auto closed = co_await std::move(closing);
        if (!closed) co_return ozmira_shared::Err(std::move(closed).error());
        co_return ozmira_shared::Ok;
    };
    // Has the same shape as the step above but takes no listener map: any error is handed on
    // unchanged, and the value of a successful disconnect is dropped.
    steps.disconnect_broker_runtime =
        [](platform::shell::AppHandle app,
           std::string connection_id) -> boost::asio::awaitable<ozmira_shared::Result<void>> {
        auto closing = connections::disconnect_connection(std::move(app), std::move(connection_id));
        auto closed = co_await std::move(closing);
        if (!closed) co_return ozmira_shared::Err(std::move(closed).error());
        co_return ozmira_shared::Ok;
    };
    steps.reconcile_market_data = &services::marketdata_services::request_all_market_data_reconcile;
    // Looks up the product market data state and hands it over by reference, with the application
    // as the last argument. The optional user is passed through as it is, so an absent user
    // reaches the state function as absent.
    steps.retire_market_data_provider =
        [](const platform::shell::AppHandle& app, const std::string& adapter_type,
           const std::string& connection_id, const std::optional<std::string>& user) {
            state::metadata_state::product_market_data_retire_adapter(
                *app.state<state::metadata_state::ProductMarketDataState>(), adapter_type,
                connection_id, user, app);
        };
    steps.publish_market_data_providers =
        &services::marketdata_services::publish_market_data_providers;
    return steps;
}

// The handlers for what arrives from a broker session, drawn from three areas: metadata takes the
// connection, fill, order and position events, market data takes status and prices, and orders
// keeps the journal. A handler with a changed signature fails to compile here, at its assignment,
// and not where the event is raised.
outbound_events::SessionEventRoutes session_event_routes() {
    namespace marketdata = services::marketdata_services;
    namespace metadata = services::metadata_services;
    namespace orders = services::orders_services;
    outbound_events::SessionEventRoutes routes;
    // Asks the lifecycle coordinator afresh on each call, so the answer follows a shutdown or a
    // change of session; a value read once while the table is built would go stale.
    routes.work_accepted = [](const platform::shell::AppHandle& app) {
        return app.state<services::application_services::AppLifecycleCoordinator>()->is_accepting();
    };
    routes.connection_status = &metadata::route_connection_status;
    routes.fill = &metadata::route_fill_event;
    routes.order = &metadata::route_order_event;
    routes.positions = &metadata::route_positions_event;
    routes.session_adapter_login_state = &metadata::session_adapter_login_state;
    routes.connection_is_ready = &metadata::connection_is_ready;
    routes.apply_connection_status = &marketdata::apply_connection_status;
    routes.is_connection_current = &marketdata::is_connection_current;
    routes.product_market_data = &marketdata::apply_product_market_data;
    routes.session_dom = &marketdata::apply_adapter_dom_tick;
    routes.journal_order_update = &orders::journal_observe_order_update;
    routes.journal_operation_result = &orders::journal_observe_operation_result;
    routes.journal_route_disconnect = &orders::journal_observe_route_disconnect;
    routes.orders_changed = &orders::emit_orders_changed;
    return routes;
}

// The designated initialisers must stay in the order in which the struct declares its fields, or
// this does not compile.
services::metadata_services::HalvoCatalogSteps halvo_catalog_steps() {
    return {
        .read_adapter_providers = [](platform::shell::AppHandle app)
            -> boost::asio::awaitable<ozmira_shared::Result<void>> {
            // The provider table that was read is dropped: the caller learns only whether the read
            // succeeded, and gets the error if it did not.
            auto read = api::marketdata_api::get_adapter_market_data_providers(std::move(app));
            auto table = co_await std::move(read);
            if (!table) co_return ozmira_shared::Err(std::move(table).error());
            co_return ozmira_shared::Ok;
        },
        .announce_provider_change =
            &services::marketdata_services::announce_market_data_provider_change,
    };
}

// Lets monitoring use market data that may not be registered yet. Each step tests with try_state
// for what it needs and answers a miss in its own way: no route key, an error, or nothing done.
services::monitor_services::MonitoringMarketDataSteps monitoring_market_data_steps() {
    return {
        .route_key = [](const platform::shell::AppHandle& app) -> std::optional<std::string> {
            // The route the serving provider's ticks are sampled under; none before the
            // market-data state is there.
            if (!app.try_state<state::metadata_state::ProductMarketDataState>() ||
                !app.try_state<state::broker_connection_state::BrokerConnectionState>())
                return std::nullopt;
            return services::marketdata_services::product_market_data_scope_key(app, std::nullopt);
        },
        .sync_source = [](const platform::shell::AppHandle& app, std::optional<std::uint64_t>& held,
                          std::uint64_t& revision,
                          std::span<const std::string> symbols) -> ozmira_shared::Result<void> {
            // Here a miss is an error, MN0003, so that monitoring does not take an unsynchronised
            // source for a working one. On this path held and revision, which are the caller's own
            // variables, are left as they were.
            if (!app.try_state<state::marketdata_state::MarketDataSubState>() ||
                !app.try_state<services::marketdata_services::MarketDataServiceCoordinator>())
                return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0003"));
            return services::marketdata_services::sync_monitoring_source(app, held, revision,
                                                                         symbols);
        },
        .held_prices =
            [](const platform::shell::AppHandle& app,
               const domain::auth_dm::SessionIdentity& identity, std::uint64_t now_ms) {
                // All three states must be present; otherwise the sample is skipped without a
                // word, as this step has no result to report through.
                if (!app.try_state<state::metadata_state::ProductMarketDataState>() ||
                    !app.try_state<state::broker_connection_state::BrokerConnectionState>() ||
                    !app.try_state<state::broker_state::MarketDataPriceCache>())
                    return;
                services::marketdata_services::sample_held_prices(app, identity, now_ms);
            },
    };
}

// Must run before anything looks one of these tables up. Each table has a type of its own, which
// is what keeps them apart in the managed state.
void register_workflow_routes(const platform::shell::AppHandle& app) {
    app.manage(std::make_shared<infra::adapters::AdapterWorkflowSteps>(adapter_workflow_steps()));
    app.manage(std::make_shared<outbound_events::SessionEventRoutes>(session_event_routes()));
    app.manage(std::make_shared<services::auth_services::LoginSteps>(login_steps()));
    {
        // The finish function is set before the object is registered, so nobody can find a handoff
        // that lacks it.
        auto handoff = std::make_shared<services::window_services::LogoutSessionHandoff>();
        handoff->set_finish_logout_handoff(&services::auth_services::finish_logout_handoff);
        app.manage(std::move(handoff));
    }
    app.manage(std::make_shared<services::config_services::AdapterRetirementSteps>(
        adapter_retirement_steps()));
    app.manage(std::make_shared<services::metadata_services::LoginCatalogueSteps>(
        services::metadata_services::login_catalogue_steps()));
    // Built in place because its steps come from three areas: the preload from the connection
    // services, the contract list from the runtime supervisor, and the announcement from market
    // data and the event bus.
    app.manage(std::make_shared<services::metadata_services::MetadataDriverSteps>(
        services::metadata_services::MetadataDriverSteps{
            .preload = &services::broker_connection_services::preload_connection_products,
            .contract_list =
                [](platform::shell::AppHandle app, std::string connection_id,
                   std::vector<std::string> products) {
                    // Hands back what the supervisor returns without awaiting it here; the id and
                    // the product list are moved in, so the supervisor's call owns them.
                    return app.state<services::broker_services::TessaroRuntimeSupervisor>()
                        ->contract_list(std::move(connection_id), std::move(products));
                },
            // A coordinator that has stopped (the program closing) is no failure of the load.
            // Every window is told, wherever the load was asked for: each reads again what it
            // derives from the connections' stored catalogues (a ladder's connection and
            // account, a card's Products).
            .products_loaded =
                [](const platform::shell::AppHandle& app) {
                    (void)services::marketdata_services::route_market_data_again(app);
                    // Sent after the market data has been routed again, so a window that reacts to
                    // the event does not ask ahead of that request. The payload is the bare text
                    // null: the event says that something changed, not what.
                    outbound_events::emit_app_event(
                        app, dtos::broker_connection_dtos::adapter_management_changed_event,
                        "null");
                }}));
    app.manage(
        std::make_shared<services::metadata_services::HalvoCatalogSteps>(halvo_catalog_steps()));
    app.manage(std::make_shared<services::monitor_services::MonitoringMarketDataSteps>(
        monitoring_market_data_steps()));
}

}  // namespace ozmira_halvo::bootstrap
