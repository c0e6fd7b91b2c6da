/*
 * Runs a user's Connect from clearing what an earlier one left to loading the products afterwards.
 * `connect_broker_connection` retires leftovers and chooses between a VKM session and a driver
 * connect; `connect_driver_connection` resolves the login, connects the runtime and starts the
 * listeners; `connect_with_products` wraps the whole operation and adds the catalogue. The
 * request's session and adapter revision travel with it and are checked again after the long
 * waits. Before the runtime is connected a stale request simply ends with "staleEdit"; from then
 * on it must go through `stale_driver_cleanup`, or the connection would stay up for nobody.
 */
#include "services/broker_connection_services/connect_workflow.hpp"

#include <fmt/format.h>

#include <utility>

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/broker_connection_services/adapter_instance_tasks.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "services/broker_connection_services/connection_checks.hpp"
#include "services/broker_connection_services/post_connect_tasks.hpp"
#include "services/broker_connection_services/worker_status.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/login_catalogue.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

namespace asio = boost::asio;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::TessaroKind;
using domain::config_dm::adapter_management_error;
using metadata_services::RouteRequestIdentity;
using ozmira_shared::Err;
using ozmira_shared::Result;
using state::broker_connection_state::BrokerConnectionState;

namespace {

// The connection id comes first here, whereas `ConnectionWork` begins with the session. Both are
// strings, so swapping them would compile and make every check compare the wrong values.
RouteRequestIdentity identity_of(const BrokerConnectionConnect& connect) {
    return {connect.connection_id, connect.session_identity, connect.adapter_revision};
}

// Holds for the moment of the call only, so it is repeated after each wait that could outlast the
// session or the revision.
bool request_is_current(const BrokerConnectionConnect& connect) {
    return metadata_services::route_request_is_current(connect.app, identity_of(connect));
}

// "connections_connecting" of a driver connect: one connection waiting, named by its id.
void emit_driver_connecting(const BrokerConnectionConnect& connect) {
    dtos::auth_dtos::LoginStartupStatus status;
    status.stage = dtos::auth_dtos::LoginStartupStage::connections_connecting;
    // The counts describe this one connect and not all saved connections: a total of 1 with 1
    // waiting, even when the user has several.
    status.total_saved_connections = 1;
    status.waiting_connections = 1;
    status.connecting_connection_names = {connect.connection_id};
    const dtos::auth_dtos::AdapterLoginProgress progress{connect.connection_id, connect.request_id,
                                                         std::move(status)};
    auto json = ozmira_shared::codec::write_text(progress);
    // Progress is for display only: if it cannot be encoded the event is dropped and the connect
    // continues.
    if (!json) return;
    outbound_events::emit_app_event(connect.app, "adapter-login-progress", *json);
}

constexpr std::string_view kConnectLog =
    "ozmira_halvo::services::broker_connection_services::connect_workflow";

// The log is the only trace of a product failure, because the Connect has already succeeded and
// its answer does not change. A missing key is logged as an empty string.
void log_connect_products_failed(const std::string& connection_id,
                                 const ozmira_shared::error::ApiError& error) {
    lib::logging::log_fields(lib::logging::Level::Warn, kConnectLog,
                             "Connect product loading failed",
                             {{"connection_id", connection_id},
                              {"error_code", error.error_code},
                              {"error_key", error.error_key.value_or("")}});
}

// The catalogue of a connection just connected for the session `session_key`, when its instance
// loads products on login: the sign-in's own steps, so that a Connect loads what a sign-in would.
asio::awaitable<void> load_products_on_connect(platform::shell::AppHandle app,
                                               std::string connection_id, std::string session_key) {
    auto config = infra::adapters::current_runtime_config(app);
    // Without a configuration there is no telling whether products are wanted, so none are loaded
    // and the connect stands.
    if (!config) co_return;
    const auto& instances = config->adapter_instances;
    // `instance` points into `config`, which therefore has to live as long as it is used below.
    const auto instance = std::find_if(instances.begin(), instances.end(), [&](const auto& i) {
        return i.connection_id == connection_id;
    });
    // Loading is opt-in: an instance that is not found, or whose setting is anything but true,
    // ends here without a log line.
    if (instance == instances.end() || instance->load_products_on_login != true) co_return;
    // Steps registered with the app take precedence; otherwise the default ones are used.
    const auto steps_handle = app.try_state<metadata_services::LoginCatalogueSteps>();
    const auto steps = steps_handle ? *steps_handle : metadata_services::login_catalogue_steps();
    // Resolved again by type and id instead of relying on the connect's answer, since the
    // connection may have gone down in the meantime; that is logged and nothing is loaded.
    auto connected =
        steps.resolve_connected_instance(app, instance->adapter_type, instance->connection_id);
    if (!connected) {
        log_connect_products_failed(connection_id, connected.error());
        co_return;
    }
    auto preload = steps.preload_products(app, std::move(*connected), std::move(session_key), {});
    auto loaded = co_await std::move(preload);
    if (!loaded) {
        log_connect_products_failed(connection_id, loaded.error());
        co_return;
    }
    // A preload can succeed without having loaded anything; the change event is sent only when
    // there is something new to show.
    if (loaded->loaded)
        outbound_events::emit_app_event(
            app, dtos::broker_connection_dtos::adapter_management_changed_event, "null");
}

// A driver connect that went stale after its runtime connected: the runtime must not outlive it.
asio::awaitable<Result<BrokerConnectionRecord>> stale_driver_cleanup(
    const BrokerConnectionConnect& connect) {
    // Uses the full disconnect and not just the runtime's, so the record, the accounts and the
    // listeners started for this connect are taken back too. `connect` is held by reference, which
    // is fine only because callers await this at once.
    auto disconnecting = disconnect_connection(connect.app, connect.connection_id);
    auto disconnected = co_await std::move(disconnecting);
    if (!disconnected) co_return Err(std::move(disconnected).error());
    // Even a clean teardown answers with an error: the caller's request did not lead to a
    // connection.
    co_return Err(adapter_management_error("staleEdit"));
}

}  // namespace

// For a connection shown as "Desk 1" this gives "Broker password is not configured for 'Desk 1'".
std::string format_missing_password_message(std::string_view display_name) {
    return fmt::format("Broker password is not configured for '{}'", display_name);
}

asio::awaitable<Result<std::optional<std::pair<std::string, std::string>>>>
load_broker_connection_profile(platform::shell::AppHandle app, BrokerConnectionRecord record,
                               std::string user) {
    // Three answers to tell apart: an error when loading failed, an empty optional when no login
    // is stored, and the user and password pair. `connect_driver_connection` turns the empty one
    // into "KQ0014".
    auto loading = load_broker_profile_task(std::move(app), std::move(record), std::move(user));
    co_return co_await std::move(loading);
}

asio::awaitable<Result<bool>> is_vkm_session_instance(platform::shell::AppHandle app,
                                                      std::string connection_id,
                                                      std::string session_identity) {
    // The session is checked before the instances are read, and the user it yields is the one
    // whose instances are consulted, so the caller cannot pass a user of its own.
    auto user = config_services::require_authenticated_session(app, session_identity);
    if (!user) co_return Err(std::move(user).error());
    auto reading =
        adapter_instances_file_task_a(std::move(app), std::move(*user), std::move(connection_id));
    co_return co_await std::move(reading);
}

asio::awaitable<Result<BrokerConnectionRecord>> connect_driver_connection(
    BrokerConnectionConnect connect) {
    // References into the by-value parameter, which lives in the coroutine's frame and so outlasts
    // every wait below. For the same reason `connect` must not be moved from in this function.
    const auto& app = connect.app;
    const auto& id = connect.connection_id;
    const auto identity = identity_of(connect);
    if (!request_is_current(connect)) co_return Err(adapter_management_error("staleEdit"));
    auto login = state::auth_state::require_login(*app.state<state::auth_state::SessionState>());
    if (!login) co_return Err(std::move(login).error());
    auto records = app.state<BrokerConnectionState>();
    auto stored = records->get(id);
    if (!stored)
        co_return Err(ozmira_shared::error::api_error_from_code("KQ0003").with_message(
            fmt::format("Broker connection '{}' not found", id)));
    auto record = std::move(*stored);
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) co_return Err(std::move(config).error());
    // Checked before the password is loaded and before any worker starts, so a bad endpoint costs
    // nothing and leaves the record as it was.
    if (auto endpoint =
            validate_cqg_profile_endpoint(record.adapter_kind, config->adapter_instances, record);
        !endpoint)
        co_return Err(std::move(endpoint).error());

    // Passes a copy of the record, because the local one is still needed for the missing password
    // case and for the runtime connect.
    auto loading = load_broker_connection_profile(app, record, login->first);
    auto profile = co_await std::move(loading);
    if (!profile) co_return Err(std::move(profile).error());
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    // No login stored: the record is marked as lacking credentials so that the state is visible,
    // and the driver is never called.
    if (!*profile) {
        record.credentials_ready = false;
        const bool stored_record = metadata_services::advance_route(
            *fence, app, identity, [&] { records->upsert(record); });
        // A refused write means the request went stale while the profile was loading; that answer
        // takes precedence over the missing password.
        if (!stored_record) co_return Err(adapter_management_error("staleEdit"));
        co_return Err(ozmira_shared::error::api_error_from_code("KQ0014").with_message(
            format_missing_password_message(record.display_name)));
    }

    // Filled together or not at all, so testing `status_stream` further down also covers
    // `watched`.
    std::optional<broker_services::WorkerConnectionContext> watched;
    std::optional<NatsSubscription> status_stream;
    // A worker that reports its broker connection lost (the broker dropped the session) takes
    // the connection down as a VKM session's listener does.
    if (follows_worker_status(record.adapter_kind)) {
        watched.emplace(broker_services::WorkerConnectionContext{
            id, record.adapter_kind, connect.session_identity, connect.adapter_revision,
            std::string(domain::broker_connection_dm::connection_lost_key(record.adapter_kind))});
        // Subscribed before the runtime connects, so a loss the worker reports right after its
        // login is not missed. If the subscription fails, nothing has been started yet and the
        // error can be returned as it is.
        auto preparing = prepare_worker_status_listener(app, *watched);
        auto prepared = co_await std::move(preparing);
        if (!prepared) co_return Err(std::move(prepared).error());
        status_stream.emplace(std::move(*prepared));
    }

    // The login is moved out of `profile` into the request; `profile` must not be read after this.
    BrokerRuntimeConnect runtime_connect{
        id,
        record,
        connect.session_identity,
        connect.adapter_revision,
        {std::move((*profile)->first), std::move((*profile)->second)}};
    auto connecting = connect_broker_runtime(app, std::move(runtime_connect));
    auto connected = co_await std::move(connecting);
    // Comes before the error check on purpose: the prepared stream is handed to its task after a
    // failed connect as well.
    if (status_stream)
        start_connect_followup_task(app, std::move(*watched), std::move(*status_stream));
    if (!connected) co_return Err(std::move(connected).error());
    // `connect_broker_runtime` checked when it recorded the outcome, but the session or revision
    // may have changed since. From here on a stale request has a running worker to take down.
    if (!request_is_current(connect)) co_return co_await stale_driver_cleanup(connect);

    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    // The flag is cleared inside the fenced update, so a request that has gone stale does not
    // touch a flag that now belongs to a newer connect. The refusal is not handled here, as the
    // checks below catch it.
    metadata_services::advance_route(*fence, app, identity,
                                     [&] { runtime->set_key_flag(id, false); });
    // Started only now because these listeners accept events solely from the worker running when
    // they start; before the connect there would be none, and their events would all be dropped.
    auto listening = start_connection_listeners(app, *connected, connect.session_identity,
                                                connect.adapter_revision);
    if (auto started = co_await std::move(listening); !started)
        co_return Err(std::move(started).error());
    (void)app.runtime().spawn(replay_amendment_display_on_connect(app, id));
    // Starting the listeners was another wait, so the request is checked again before the route is
    // opened for the login.
    if (!request_is_current(connect)) co_return co_await stale_driver_cleanup(connect);
    // The final gate: once the route has been advanced for this login, nothing below undoes the
    // connect as stale.
    if (!metadata_services::advance_route_for_login(*fence, app, identity))
        co_return co_await stale_driver_cleanup(connect);

    if (connected->adapter_kind == TessaroKind::ctp) {
        // A route that has moved on skips the request without an error, and the connected record
        // is still returned.
        if (metadata_services::with_route_for_login(*fence, app, identity)) {
            // For CTP a refused reconcile request is reported to the caller, while the other kinds
            // below ignore it.
            if (auto asked = marketdata_services::request_all_market_data_reconcile(app); !asked)
                co_return Err(std::move(asked).error());
        }
    } else {
        // The new worker holds none of the wanted prices or depth yet: the coordinators hand them
        // over. As after a VKM login, a coordinator that has ended does not undo the connect.
        (void)marketdata_services::request_all_market_data_reconcile(app);
    }
    co_return std::move(*connected);
}

// `listeners` is held by reference across every wait, so the map has to outlive the returned
// awaitable.
asio::awaitable<Result<BrokerConnectionRecord>> connect_broker_connection(
    BrokerConnectionConnect connect, AdapterListenerMap& listeners, VkmSessionTimings timings) {
    const auto& app = connect.app;
    const auto& id = connect.connection_id;
    if (!request_is_current(connect)) co_return Err(adapter_management_error("staleEdit"));

    auto records = app.state<BrokerConnectionState>();
    // The supervisor may not be registered; the runtime test below is then skipped and the other
    // signs of a leftover decide.
    const auto runtimes = app.try_state<broker_services::TessaroRuntimeSupervisor>();
    const auto stored = records->get(id);
    // Whatever an earlier connect left (a session, a runtime, listeners holding its session and
    // revision, a record that still says it is on or failed) goes before this one starts.
    const bool leftover =
        listeners.contains(id) || (runtimes && runtimes->runtime_for(id)) ||
        records->holds_listeners(id) ||
        (stored && (stored->enabled || stored->status == BrokerConnectionStatus::failed));
    // A failed record counts although it is disabled, because listeners started before a failed
    // login stay running. A record that was disconnected properly, with no session, runtime or
    // listeners, goes straight on.
    if (leftover) {
        const auto current = records->get(id);
        // The kind needed for retiring comes from the record. A session, runtime or listener
        // without one cannot be retired, so the connect stops here and does not start a second set
        // beside it.
        if (!current) co_return Err(adapter_management_error("invalidConfiguration"));
        auto retiring = config_services::retire_adapter(
            app, std::string(tessaro_kind_name(current->adapter_kind)), id, listeners);
        if (auto retired = co_await std::move(retiring); !retired)
            co_return Err(std::move(retired).error());
        // Retiring can take a while, and a newer request may have arrived meanwhile; this one must
        // not start on top of it.
        if (!request_is_current(connect)) co_return Err(adapter_management_error("staleEdit"));
    }

    auto deciding = is_vkm_session_instance(app, id, connect.session_identity);
    auto vkm = co_await std::move(deciding);
    if (!vkm) co_return Err(std::move(vkm).error());
    if (*vkm) {
        // Moves the request away, which also empties what `app` and `id` refer to: neither may be
        // used after this, nor after the move in the driver branch.
        auto session = connect_vkm_session(std::move(connect), listeners, timings);
        co_return co_await std::move(session);
    }
    // Only announced while current, so a stale request shows no progress. The driver connect makes
    // its own check and returns the error.
    if (request_is_current(connect)) emit_driver_connecting(connect);
    auto driver = connect_driver_connection(std::move(connect));
    co_return co_await std::move(driver);
}

asio::awaitable<Result<BrokerConnectionRecord>> connect_with_products(
    platform::shell::AppHandle app, std::string connection_id,
    std::optional<std::string> request_id) {
    // The session the Connect was asked in: a sign-in that replaced it by the time the connect
    // answers loads nothing for it.
    auto session =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    // The app and the id are passed as copies because both are needed again for loading the
    // products.
    auto connecting = config_services::run_connection_lifecycle_operation(
        app, connection_id, std::move(request_id), true);
    auto connected = co_await std::move(connecting);
    // A failed connect is returned untouched, and so is a successful one when no session could be
    // read at the start, since the products could not be tied to a session.
    if (!connected || !session) co_return connected;
    auto loading =
        load_products_on_connect(std::move(app), std::move(connection_id), std::move(*session));
    // Awaited and not spawned, so the Connect answers only after the products are loaded or have
    // failed. The answer is the connect's result in both cases.
    co_await std::move(loading);
    co_return connected;
}

}  // namespace ozmira_halvo::services::broker_connection_services
