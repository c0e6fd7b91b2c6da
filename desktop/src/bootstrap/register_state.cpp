/*
 * Builds the program's shared states and services and hands them to the application handle, where
 * other code finds them by type. `register_state` runs from top to bottom, and the order matters
 * where a later object takes an earlier one: the lifecycle gate goes into the session, connection
 * and account states, the credential backend into the credentials store, the audit state into its
 * persistence. `connection_loss_subscribers` makes callbacks that look states up when they run.
 * Opening the order operation journal is the one step whose error is returned; a missing
 * configuration folder goes to `fatal` instead.
 */
#include "bootstrap/register_state.hpp"

#include "bootstrap/strategy_subscribers.hpp"
#include "bootstrap/workflow_routes.hpp"
#include "infra/orders/order_alert_repository.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/credential_store/secret_service_backend.hpp"
#include "platform/shell/fatal.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"
#include "services/broker_services/worker_connection_loss.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/general_services/stats_service.hpp"
#include "services/marketdata_services/adapter_market_data_coordinator.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/marketdata_services/marketdata_greeks_compute.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/marketdata_services/marketdata_window_cleanup.hpp"
#include "services/marketdata_services/provider_publication.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/contract_source_commit_coordinator.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"
#include "services/orders_services/order_amendment_service.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/orders_services/outright_order_service.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/trading_account_services/settlement_watch.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "services/window_services/window_market_data_cleanup.hpp"
#include "services/window_services/window_shell_manager.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/adapter_login_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_connection_state/listener_registrations.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/iv_cache_state.hpp"
#include "state/broker_state/market_data_cache_reset.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_emit_queue_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/config_state/packaged_resources_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/linked_window_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/general_state/window_shell_state.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"
#include "state/monitoring/monitor_state.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_audit_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/trading_account_state/account_summary_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_change_gate.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::bootstrap {
namespace md = services::marketdata_services;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {
constexpr std::string_view kRegisterStateLog = "ozmira_halvo::bootstrap::register_state";
}

// The callbacks carry their own copy of the application handle and fetch the states they need at
// the time of the call. Building the set therefore touches no state and may happen before those
// states exist; what counts is that they are registered by the time a connection is lost.
services::broker_services::WorkerConnectionLossSubscribers connection_loss_subscribers(
    const platform::shell::AppHandle& app) {
    services::broker_services::WorkerConnectionLossSubscribers loss;
    // The owner's profile is handed in by the caller. The next callback differs: it takes its user
    // from the current session.
    loss.observe_route_ended =
        [app](const std::string& owner_profile,
              const ozmira_shared::nats::nats_payload::AuthDisconnectRequest& route) {
            services::orders_services::journal_observe_route_disconnect(app, owner_profile, route);
        };
    // Run under the route fence while the lost connection's record is still stored.
    loss.retire_market_data_provider = [app](const std::string& connection_id) {
        const auto record =
            app.state<state::broker_connection_state::BrokerConnectionState>()->get(connection_id);
        // The record supplies the adapter kind that names the provider below. Without one nothing
        // is retired and no error is raised, so removing the record before this callback runs
        // would silently skip the retirement.
        if (!record) return;
        // Stays empty when the session gives no user. The retirement is called all the same, with
        // an empty user, so a connection lost after a sign-out is still retired.
        std::optional<std::string> user;
        if (auto signed_in = state::auth_state::current_session_user(
                *app.state<state::auth_state::SessionState>()))
            user = std::move(*signed_in);
        state::metadata_state::product_market_data_retire_adapter(
            *app.state<state::metadata_state::ProductMarketDataState>(),
            domain::broker_connection_dm::tessaro_kind_name(record->adapter_kind), connection_id,
            user, app);
    };
    loss.publish_market_data_providers = [app] { md::publish_market_data_providers(app); };
    // The retirement dropped the held prices and books of every connection: the coordinators
    // send each provider its wanted set again, so that the connections still up price their rows
    // again, as after a Disconnect.
    loss.reconcile_price_data = [app] {
        // `try_state` allows for a coordinator that is not registered. The callback answers true
        // only when the coordinator exists and the reconcile request yields a value; in both other
        // cases the caller gets false.
        const auto price = app.try_state<md::MarketDataServiceCoordinator>();
        return price && md::request_market_data_reconcile(*price).has_value();
    };
    // Depth has a coordinator of its own, so a price reconcile does not cover it. The two
    // callbacks answer separately, and one can report false while the other reports true.
    loss.reconcile_depth_data = [app] {
        const auto depth = app.try_state<md::MarketDataDomServiceCoordinator>();
        return depth && md::request_market_data_reconcile(*depth).has_value();
    };
    return loss;
}

// `processors` is used for one thing, the number of Greeks workers near the end. When an error is
// returned, the objects registered up to that point stay registered; nothing here takes them back.
ozmira_shared::Result<void> register_state(const platform::shell::AppHandle& app,
                                           unsigned processors) {
    OZ_LOG_INFO(kRegisterStateLog, "🔧 [bootstrap] Registering global states...");

    app.manage(std::make_shared<state::AppRuntime>());
    register_workflow_routes(app);
    app.manage(outbound_events::AppEventBus::for_shell(app.core()));
    auto lifecycle = std::make_shared<services::application_services::AppLifecycleCoordinator>();
    // One gate is shared by five states: the session, the broker connections, the trading
    // accounts, the account summaries and the websocket status. A state built with a gate of its
    // own would not be held by the same lifecycle transition as the rest, so a new state that must
    // wait for transitions has to be given this one.
    const auto gate = lifecycle->transition_gate();
    app.manage(lifecycle);
    // The local pointer is kept because the settings coordinator below has to work on this same
    // object, the one other code looks up. The session pointer is kept for the same reason, for
    // the paths.
    auto settings = std::make_shared<state::settings_state::SettingsState>();
    app.manage(settings);
    app.manage(std::make_shared<state::config_state::RuntimeConfigState>());
    app.manage(std::make_shared<services::general_services::SystemStatsSampler>());
    app.manage(std::make_shared<services::general_services::AppStatsSampler>());
    app.manage(std::make_shared<state::config_state::PackagedResourcesState>());
    auto session = std::make_shared<state::auth_state::SessionState>(gate);
    app.manage(session);

    // The program's file paths: every per-user file lives under the configuration folder.
    if (!app.app_config_dir()) platform::shell::fatal("❌ App config dir not found");
    // Stays null when there is no application data folder. In that case neither the paths nor the
    // adapter market data queue is registered, and the settings coordinator is started with a null
    // `paths`. Code that uses either of the two must allow for its absence.
    std::shared_ptr<infra::persistence::AppPaths> paths;
    if (app.app_data_dir()) {
        // A weak pointer keeps the paths from extending the session's life. The callback reads the
        // session afresh on each call, so a path worked out after another user signs in can use
        // the new name without the paths object being rebuilt. With the session gone, or nobody
        // signed in, it returns nullopt.
        std::weak_ptr<const state::auth_state::SessionState> signed_in = session;
        paths = std::make_shared<infra::persistence::AppPaths>(
            *app.app_config_dir(), *app.app_data_dir(),
            [signed_in]() -> std::optional<std::string> {
                auto live = signed_in.lock();
                // One snapshot serves both the test and the username below, so a sign-out between
                // the two steps cannot take the value away.
                auto current = live ? live->snapshot() : std::nullopt;
                if (!current) return std::nullopt;
                return current->username;
            });
        app.manage(paths);
        app.manage(services::marketdata_services::new_adapter_market_data_queue(
            app.runtime().executor(),
            services::marketdata_services::AdapterMarketDataContext{paths, app}));
    }
    // Every later change of the settings goes through this one coordinator.
    app.manage(services::settings_services::SettingsCommitCoordinator::start(
        app.runtime().executor(), {settings, paths}));
    // Passwords live in the desktop's Secret Service; a backend registered before this one (a
    // test's) stays in its place.
    app.manage<platform::credential_store::CredentialBackend>(
        std::make_shared<platform::credential_store::SecretServiceBackend>());
    // The backend is looked up instead of being passed on from the line above, because the
    // registered one may be an earlier one than the object just built. The lookup has to follow
    // the registration.
    app.manage(std::make_shared<infra::security::BrokerCredentialsStore>(
        app.state<platform::credential_store::CredentialBackend>()));
    app.manage(std::make_shared<state::broker_connection_state::AdapterLoginState>());
    app.manage(std::make_shared<state::broker_connection_state::BrokerConnectionState>(gate));
    app.manage(std::make_shared<state::broker_connection_state::ListenerRegistrations>());
    // The listener registry made here is handed to this queue alone and is not registered by
    // itself. It is a different object from the `ListenerRegistrations` state above, which other
    // code can look up.
    app.manage(services::broker_connection_services::new_adapter_connection_queue(
        app.runtime().executor(),
        {std::make_shared<services::broker_connection_services::AdapterConnectionServices>(app),
         std::make_shared<services::broker_connection_services::AdapterListenerRegistry>()}));
    app.manage(std::make_shared<state::trading_account_state::TradingAccountState>(gate));
    app.manage(std::make_shared<state::trading_account_state::AccountSummaryState>(gate));
    app.manage(std::make_shared<state::workspace_state::WorkspaceState>());
    app.manage(std::make_shared<state::workspace_state::WorkspaceMetaState>());
    app.manage(std::make_shared<state::workspace_state::WorkspaceChangeGate>());
    app.manage(std::make_shared<state::general_state::DockviewState>());
    app.manage(std::make_shared<state::general_state::WindowShellState>());
    app.manage(std::make_shared<state::general_state::LinkedWindowState>());
    {
        // The one writer of every workspace's linked window file.
        auto repository =
            std::make_shared<infra::persistence::general_repo::LinkedWindowStateRepository>();
        // The repository is registered and also given to the manager, so both lead to the same
        // object. Building a second repository for the manager would end the rule of a single
        // writer.
        app.manage(repository);
        app.manage(
            std::make_shared<services::window_services::LinkedWindowStateManager>(repository));
    }
    app.manage(std::make_shared<state::general_state::PanelStateCache>());
    app.manage(std::make_shared<state::workspace_state::WindowOrderState>());
    app.manage(std::make_shared<state::window_state::PanelTransferState>());
    // The window caches fill in their shut-down writes as they are built; an empty slot is
    // skipped.
    {
        // The table is filled completely before it is registered at the end of this block, so code
        // that finds it through the registry does not meet half-set slots.
        auto persists = std::make_shared<services::window_services::WindowStatePersists>();
        using Cache = services::window_services::WindowStatePersists::Cache;
        // The shut-down slots take the `persist_blocking` functions. The workspace flush further
        // down is given the plain `persist` functions of the same two managers, so a change to how
        // either cache is saved has to consider both ways.
        persists->set_persist(Cache::dockview,
                              &services::general_services::DockviewManager::persist_blocking);
        persists->set_persist(Cache::panel_state,
                              &services::general_services::PanelStateManager::persist_blocking);
        // A slot is called with two arguments, but this writer takes just the application, so the
        // lambda drops the second one. The dockview and panel state writers above fit the slot as
        // they are.
        persists->set_persist(
            Cache::window_shell, [](const platform::shell::AppHandle& app, const auto&) {
                return services::window_services::WindowShellManager::persist_blocking(app);
            });
        // This writer is a member function, so the lambda fetches the registered manager when the
        // write runs instead of holding it. The manager must therefore still be registered at
        // shut-down.
        persists->set_persist(
            Cache::linked_window_state, [](const platform::shell::AppHandle& app, const auto&) {
                return app.state<services::window_services::LinkedWindowStateManager>()
                    ->persist_blocking(app);
            });
        // A closed window's share of the panel state cache goes in a task of its own, beside the
        // rest of its close.
        persists->set_panel_snapshots_for_window(
            [](const platform::shell::AppHandle& owner, const std::string& label) {
                (void)owner.runtime().spawn(
                    services::general_services::clear_window_panel_state(owner, label));
            });
        app.manage(persists);
    }
    // The workspace switch's flush writes the dock layouts and panel state through these.
    app.manage(std::make_shared<services::window_services::WorkspaceFlushWrites>(
        services::window_services::WorkspaceFlushWrites{
            .dockview = &services::general_services::DockviewManager::persist,
            .panel_state = &services::general_services::PanelStateManager::persist}));
    // The switch installs the dock layouts and panel state through these.
    app.manage(std::make_shared<services::window_services::WorkspaceCacheInstalls>(
        services::window_services::WorkspaceCacheInstalls{
            .hydrate_dockview = &services::general_services::hydrate_dockview_cache,
            .load_panel_state = &services::general_services::load_workspace_panel_state,
            .clear_window_panel_state = &services::general_services::clear_window_panel_state}));
    {
        // The holder belongs to the window services while the function put into it belongs to the
        // market data services, so window code can start the cleanup through the holder. The
        // function is set before the holder is registered, so a lookup does not find it empty.
        auto cleanup = std::make_shared<services::window_services::WindowMarketDataCleanup>();
        cleanup->set_cleanup(&services::marketdata_services::clear_window_market_data);
        app.manage(cleanup);
    }
    app.manage(std::make_shared<state::broker_state::MetadataRouteFenceState>());
    app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
    app.manage(std::make_shared<state::broker_state::ContractMetadataState>());
    app.manage(services::metadata_services::new_contract_source_commit_coordinator(app));
    // Every read or change of the signed-in user's adapter data runs through this one queue.
    app.manage(
        services::config_services::new_adapter_management_state(app, adapter_management_steps()));
    app.manage(std::make_shared<state::broker_state::StrategyContractState>());
    app.manage(strategy_contract_subscribers(app));
    app.manage(services::metadata_services::new_halvo_contract_coordinator(app));
    // The states from here to `IvCacheState` are built without arguments, so their order among
    // themselves is free. They have to stay above the `greeks_compute_processor` call at the end,
    // since the Greeks workers take hold of the states they compute with at that point and do not
    // ask the registry again.
    app.manage(std::make_shared<state::marketdata_state::MarketDataSubState>());
    app.manage(std::make_shared<state::marketdata_state::MarketDataDomSubState>());
    app.manage(std::make_shared<state::marketdata_state::MarketDataGreeksSubState>());
    app.manage(std::make_shared<state::marketdata_state::MarketDataSurfaceSubState>());
    app.manage(std::make_shared<state::marketdata_state::MarketDataSourceRevisionState>());
    app.manage(std::make_shared<state::broker_state::MarketDataDomBookState>());
    app.manage(std::make_shared<state::broker_state::MarketDataEmitQueueState>());
    app.manage(std::make_shared<state::broker_state::MarketDataPriceCache>());
    app.manage(std::make_shared<state::broker_state::IvCacheState>());
    // A CTP login under the route fence forgets what the caches hold under the old routing.
    app.manage(std::make_shared<services::metadata_services::MarketDataCacheReset>(
        services::metadata_services::MarketDataCacheReset{
            &state::broker_state::clear_market_data_caches}));
    app.manage(std::make_shared<state::metadata_state::ProductMarketDataState>());
    // Both schedulers run from now on, idle until the first reconcile request.
    app.manage(std::make_shared<md::MarketDataServiceCoordinator>(
        md::start_marketdata_coordinator(app, md::MarketDataServiceDomain::Price)));
    // Registered under a type of its own, so it stands beside the price coordinator instead of
    // taking its place. The `Dom` argument must match this type: the depth callback for a lost
    // connection finds the coordinator by type and relies on it to serve depth.
    app.manage(std::make_shared<md::MarketDataDomServiceCoordinator>(
        md::start_marketdata_coordinator(app, md::MarketDataServiceDomain::Dom)));

    // The monitoring rules serve nobody until the monitoring service binds them to a sign-in.
    app.manage(std::make_shared<state::monitoring::MonitorState>());
    app.manage(std::make_shared<state::orders_state::OrderAlertState>());
    {
        // The lambda keeps a plain pointer, so the runtime must outlive the repository. Time is
        // read from the runtime's wall clock at each call, which makes the repository follow the
        // clock the runtime holds, and it is in Unix milliseconds.
        auto* clock_runtime = &app.runtime();
        app.manage(std::make_shared<infra::orders::OrderAlertRepository>(
            [clock_runtime] { return clock_runtime->wall_clock().now_unix_ms(); }));
    }
    app.manage(std::make_shared<state::orders_state::OrderState>());
    app.manage(std::make_shared<services::orders_services::OutrightAmendmentPaths>(
        services::orders_services::outright_amendment_paths()));
    app.manage(std::make_shared<state::trades_state::TradeFillState>());
    app.manage(std::make_shared<state::trades_state::TraderPositionState>());
    // A CTP connection's listeners start its settlement watch.
    app.manage(std::make_shared<services::broker_connection_services::ConnectionListenerHooks>(
        services::broker_connection_services::ConnectionListenerHooks{
            &services::trading_account_services::start_settlement_watch}));
    // The program-wide websocket status (the current connection's), beside each session's own; its
    // records wait while a lifecycle transition holds the shared gate.
    app.manage(std::make_shared<state::marketdata_state::BrokerWsStatusState>(gate));
    // The same audit state is registered for lookup and handed to the persistence, so what other
    // code records and what the persistence works on is one trail. A separate state for either
    // side would split it.
    auto audit_trail = std::make_shared<state::orders_state::OrderAuditState>();
    app.manage(audit_trail);
    // As with the alert repository, a plain pointer is captured and the runtime has to outlive the
    // persistence object.
    auto* runtime = &app.runtime();
    auto audit = std::make_shared<services::orders_services::OrderAuditPersistence>(
        audit_trail, [runtime] { return runtime->wall_clock().now_unix_ms(); });
    app.manage(audit);
    // The trail is the signed-in profile's, read from its folder at sign-in
    // (`open_profile_order_records`): until then nothing is read or written.
    // The settlement ordering of the CTP connections, dropped with a lost connection's positions.
    app.manage(std::make_shared<state::trading_account_state::SettlementState>());
    // This only stores the callbacks; none of them runs here. The connection, session, product
    // market data and coordinator objects they look up have all been registered above.
    app.manage(std::make_shared<services::broker_services::WorkerConnectionLossSubscribers>(
        connection_loss_subscribers(app)));
    // Opening can fail, and the early return then leaves out the Greeks queue below, which is not
    // built or registered. What was registered above remains.
    auto journal = services::orders_services::OrderOperationJournal::open(app);
    if (!journal) return Err(std::move(journal).error());
    app.manage(std::move(*journal));

    md::GreeksWorkQueueConfig greeks;
    // The other settings of the queue keep the defaults of `GreeksWorkQueueConfig`; just the
    // worker count is worked out from the processor count.
    greeks.workers = md::greeks_worker_count(processors);
    auto greeks_queue = std::make_shared<md::GreeksWorkQueueState>(greeks);
    // The workers hold the states a computation touches from now on, not asking the registry per
    // tick.
    greeks_queue->set_processor(md::greeks_compute_processor(app));
    // Registered last, after the processor is set, so code that finds the queue through the
    // registry cannot hand it work while it has no processor. The local pointer is moved away and
    // must not be used after this.
    app.manage(std::move(greeks_queue));
    return Ok;
}

}  // namespace ozmira_halvo::bootstrap
