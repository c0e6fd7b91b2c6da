#include "services/broker_connection_services/session_connection_service.hpp"

#include <array>
#include <functional>
#include <utility>

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/vkm/driver.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/error_emit_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/adapter_login_slot.hpp"
#include "services/broker_connection_services/adapter_instance_tasks.hpp"
#include "services/broker_connection_services/login_progress.hpp"
#include "services/broker_connection_services/session_connection_workflow.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::TessaroKind;
using domain::config_dm::adapter_management_error;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::error::ApiError;
using state::broker_connection_state::BrokerConnectionState;
using state::trading_account_state::AccountOwnerKey;
using state::trading_account_state::TradingAccountState;

namespace {

constexpr std::string_view kSessionWorkflowLog =
    "ozmira_halvo::services::broker_connection_services::session_connection_workflow";
constexpr std::string_view kSessionConnectionServiceLog =
    "ozmira_halvo::services::broker_connection_services::session_connection_service";

std::string last_error_text(const ApiError& error) {
    return error.error_key.value_or(error.error_code);
}

// Ends as soon as `current` stops holding, looking every `interval`.
asio::awaitable<void> watch_attempt(std::function<bool()> current,
                                    std::chrono::milliseconds interval) {
    for (;;) {
        co_await async::sleep_for(interval);
        if (!current()) co_return;
    }
}

// The login raced against the watcher: its result, "VKM0002" past the limit, "AM0001.staleEdit"
// when the watcher saw the attempt go stale first.
asio::awaitable<Result<dtos::auth_dtos::UserSession>> raced_login(
    const VkmSessionConnect& connect, const std::function<bool()>& current,
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status,
    AdapterListenerMap& listeners, const VkmSessionTimings& timings) {
    const auto& id = connect.record.connection_id;
    auto ensuring = infra::adapters::vkm::vkm_ensure_worker(connect.app, id);
    auto worker = co_await std::move(ensuring);
    VkmSessionGuard guard{connect.app, id, connect.session_identity, connect.adapter_revision};
    auto login = vkm_connect_session(std::move(worker), std::move(guard), connect.login,
                                     std::move(ws_status), listeners, timings.login);
    auto bounded = async::timeout(timings.login_limit, std::move(login));
    auto watcher = watch_attempt(current, timings.watch_interval);
    auto which = co_await async::select(std::move(bounded), std::move(watcher));
    if (which.index() == 1) co_return Err(adapter_management_error("staleEdit"));
    auto finished = std::get<0>(std::move(which));
    if (!finished) co_return Err(ozmira_shared::error::api_error_from_code("VKM0002"));
    co_return std::move(*finished);
}

}  // namespace

AccountOwnerKey trading_account_owner_key(TessaroKind adapter_kind, std::string connection_id,
                                          std::string broker_username) {
    return AccountOwnerKey{AccountOwnerKey::Source::session, adapter_kind, std::move(connection_id),
                           std::move(broker_username)};
}

void log_failed_login_cleanup(const std::string& connection_id, const ApiError& stop_error) {
    lib::logging::log_fields(
        lib::logging::Level::Error, kSessionWorkflowLog, "Adapter failed login cleanup failed",
        {{"connection_id", connection_id}, {"stop_error", last_error_text(stop_error)}});
}

asio::awaitable<Result<BrokerConnectionRecord>> run_session_connect_workflow(
    VkmSessionConnect connect, AdapterListenerMap& listeners, VkmSessionTimings timings) {
    const auto app = connect.app;
    const auto id = connect.record.connection_id;
    const std::function<bool()> current = [app, id, session = connect.session_identity,
                                           revision = connect.adapter_revision] {
        return application_services::adapter_revision_matches(app, id, session, revision);
    };
    if (!current()) co_return Err(adapter_management_error("unauthenticated"));

    auto records = app.state<BrokerConnectionState>();
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    auto connecting = connect.record;
    connecting.status = BrokerConnectionStatus::connecting;
    bool stored = false;
    fence->advance_route(id, [&] {
        if (!current()) return;
        records->upsert(connecting);
        stored = true;
    });
    if (!stored) co_return Err(adapter_management_error("staleEdit"));
    emit_adapter_login_progress(app, connect.progress, LoginStartupStage::adapter_starting);

    // The session's own status: the listener records what the worker reports of the websocket
    // session this login opens.
    auto ws_status = std::make_shared<state::marketdata_state::BrokerWsStatusState>();
    auto logging_in = raced_login(connect, current, ws_status, listeners, timings);
    auto login = co_await std::move(logging_in);

    if (login && !current()) login = Err(adapter_management_error("unauthenticated"));
    if (login) {
        auto connected = connect.record;
        connected.status = BrokerConnectionStatus::connected;
        connected.enabled = true;
        connected.discovered_accounts = login->trader_accs;
        auto sessions = app.state<state::auth_state::SessionState>();
        auto accounts = app.state<TradingAccountState>();
        const std::string kind(tessaro_kind_name(TessaroKind::vkm));
        bool committed = false;
        fence->advance_route(id, [&] {
            if (!current()) return;
            // A session whose websocket is not up (it dropped since the login) is not connected.
            const auto status = ws_status->ws_status_get().status;
            if (!status || status->first != state::marketdata_state::ConnectionStatus::connected)
                return;
            sessions->remove_adapter_sessions(kind, id);
            sessions->store_adapter_login({kind, id, login->username}, *login);
            accounts->trading_account_replace_all(
                trading_account_owner_key(TessaroKind::vkm, id, login->username),
                connected.discovered_accounts);
            records->upsert(connected);
            committed = true;
        });
        if (committed) co_return connected;
        auto stopping = stop_vkm_session(app, id, listeners, false);
        auto stopped = co_await std::move(stopping);
        if (!stopped) co_return Err(std::move(stopped).error());
        co_return Err(adapter_management_error("staleEdit"));
    }

    const auto failure = std::move(login).error();
    auto stopping = stop_vkm_session(app, id, listeners, false);
    auto stopped = co_await std::move(stopping);
    if (!stopped) log_failed_login_cleanup(id, stopped.error());
    auto failed = connect.record;
    failed.status = BrokerConnectionStatus::failed;
    failed.enabled = false;
    failed.discovered_accounts.clear();
    failed.last_error = last_error_text(failure);
    fence->advance_route(id, [&] {
        if (current()) records->upsert(failed);
    });
    co_return Err(failure);
}

asio::awaitable<Result<BrokerConnectionRecord>> stop_vkm_session(platform::shell::AppHandle app,
                                                                 std::string connection_id,
                                                                 AdapterListenerMap& listeners,
                                                                 bool user_disconnect) {
    auto records = app.state<BrokerConnectionState>();
    auto stored = records->get(connection_id);
    if (!stored) co_return Err(adapter_management_error("invalidConfiguration"));
    auto record = std::move(*stored);

    auto sessions = app.state<state::auth_state::SessionState>();
    auto accounts = app.state<TradingAccountState>();
    const std::string kind(tessaro_kind_name(record.adapter_kind));
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route(connection_id, [&] {
        sessions->remove_adapter_sessions(kind, connection_id);
        accounts->trading_account_remove(
            trading_account_owner_key(record.adapter_kind, connection_id, record.broker_username));
        record.status = BrokerConnectionStatus::disconnected;
        record.enabled = false;
        record.discovered_accounts.clear();
        record.rtt_ms.reset();
        record.last_error.reset();
        records->upsert(record);
    });

    if (auto entry = listeners.extract(connection_id)) {
        auto stop = infra::adapters::vkm::vkm_stop_session_listener(std::move(entry.mapped()));
        co_await std::move(stop);
    }
    if (user_disconnect) {
        if (auto strategy = app.try_state<state::broker_state::StrategyContractState>())
            state::broker_state::strategy_contract_state_forget_adapter(*strategy, connection_id);
        (void)marketdata_services::request_all_market_data_reconcile(app);
    }

    auto disconnecting = infra::adapters::vkm::vkm_disconnect(app, connection_id);
    auto disconnected = co_await std::move(disconnecting);
    if (!disconnected) {
        record.status = BrokerConnectionStatus::failed;
        record.last_error = last_error_text(disconnected.error());
        records->upsert(record);
        co_return Err(std::move(disconnected).error());
    }
    co_return record;
}

asio::awaitable<Result<BrokerConnectionRecord>> disconnect_vkm_session(
    platform::shell::AppHandle app, std::string connection_id, AdapterListenerMap& listeners) {
    const auto stored = app.state<BrokerConnectionState>()->get(connection_id);
    if (!stored || stored->adapter_kind != TessaroKind::vkm)
        co_return Err(adapter_management_error("invalidConfiguration"));
    auto stopping = stop_vkm_session(std::move(app), std::move(connection_id), listeners, true);
    co_return co_await std::move(stopping);
}

Result<infra::adapters::vkm::VkmLoginInputs> validate_connection_config(
    const platform::shell::AppHandle& app, const std::string& connection_id,
    std::optional<infra::adapters::vkm::VkmLoginInputs> login) {
    const auto record = login ? std::optional<BrokerConnectionRecord>(login->record)
                              : app.state<BrokerConnectionState>()->get(connection_id);
    if (!record || record->adapter_kind != TessaroKind::vkm || !login)
        return Err(adapter_management_error("invalidConfiguration"));
    return std::move(*login);
}

asio::awaitable<Result<BrokerConnectionRecord>> connect_vkm_session(BrokerConnectionConnect connect,
                                                                    AdapterListenerMap& listeners,
                                                                    VkmSessionTimings timings) {
    const auto app = connect.app;
    const auto& id = connect.connection_id;
    const metadata_services::RouteRequestIdentity identity{id, connect.session_identity,
                                                           connect.adapter_revision};
    if (!metadata_services::route_request_is_current(app, identity))
        co_return Err(adapter_management_error("unauthenticated"));
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    const auto clear_invalidated = [&] {
        metadata_services::advance_route(*fence, app, identity,
                                         [&] { runtime->set_key_flag(id, false); });
    };
    clear_invalidated();

    if (auto stored = app.state<BrokerConnectionState>()->get(id);
        stored && stored->adapter_kind != TessaroKind::vkm)
        co_return Err(adapter_management_error("invalidConfiguration"));
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) co_return Err(std::move(config).error());
    auto user =
        metadata_services::require_authenticated_session_for_login(app, connect.session_identity);
    if (!user) co_return Err(std::move(user).error());
    auto loading = load_adapter_instances_task(app, *user, id, std::move(*config));
    auto saved = co_await std::move(loading);
    if (!saved) co_return Err(std::move(saved).error());
    if (!metadata_services::route_request_is_current(app, identity))
        co_return Err(adapter_management_error("unauthenticated"));

    if (listeners.contains(id)) {
        auto stopping = disconnect_vkm_session(app, id, listeners);
        auto stopped = co_await std::move(stopping);
        if (!stopped) co_return Err(std::move(stopped).error());
    }
    const dtos::auth_dtos::LoginProgressContext progress{
        connect.request_id, connect.session_identity, id, connect.adapter_revision};
    infra::adapters::vkm::VkmLoginInputs inputs{
        app,
        saved->record,
        std::move(saved->password),
        {std::move(saved->trade_endpoint), std::move(saved->market_data_endpoint)},
        progress};
    auto validated = validate_connection_config(app, id, std::move(inputs));
    if (!validated) co_return Err(std::move(validated).error());

    VkmSessionConnect session{
        app,      validated->record,    connect.session_identity, connect.adapter_revision,
        progress, std::move(*validated)};
    auto logging_in = run_session_connect_workflow(std::move(session), listeners, timings);
    auto connected = co_await std::move(logging_in);
    if (!connected) co_return Err(std::move(connected).error());

    clear_invalidated();
    if (!metadata_services::advance_route_for_login(*fence, app, identity)) {
        auto stopping = disconnect_vkm_session(app, id, listeners);
        auto stopped = co_await std::move(stopping);
        if (!stopped) co_return Err(std::move(stopped).error());
        co_return Err(adapter_management_error("staleEdit"));
    }
    auto strategy = init_adapter_strategy_contracts(app, id, connect.session_identity,
                                                    connect.adapter_revision);
    (void)app.runtime().spawn(std::move(strategy));
    emit_adapter_login_progress(app, progress, LoginStartupStage::startup_settled);
    (void)marketdata_services::request_all_market_data_reconcile(app);
    co_return std::move(*connected);
}

asio::awaitable<void> init_adapter_strategy_contracts(platform::shell::AppHandle app,
                                                      std::string connection_id,
                                                      std::string session_identity,
                                                      std::uint64_t adapter_revision) {
    if (!application_services::adapter_revision_matches(app, connection_id, session_identity,
                                                        adapter_revision))
        co_return;
    const auto serving = metadata_services::resolve_adapter_instance(
        app, metadata_services::AdapterCapability::strategy_contracts);
    if (!serving || serving->connection_id != connection_id) co_return;
    auto refreshing = strategy_services::refresh_adapter_strategy_contracts(app);
    auto refreshed = co_await std::move(refreshing);
    if (!refreshed) {
        lib::logging::log_fields(
            lib::logging::Level::Warn, kSessionConnectionServiceLog,
            "Adapter strategy initialization failed",
            {{"connection_id", connection_id}, {"error", refreshed.error().error_msg}});
        // The user sees it too: without the list the strategy panels stay empty. A refresh that
        // another caller runs meanwhile delivers the list itself.
        if (refreshed.error().error_code != "ST0009")
            outbound_events::emit_websocket_error(app, std::move(refreshed).error());
    }
}

}  // namespace ozmira_halvo::services::broker_connection_services
