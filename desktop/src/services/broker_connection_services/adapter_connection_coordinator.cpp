/*
 * Carries out requests that connect, disconnect, reload, edit or retire broker connections, one
 * coroutine job per request. The job moves the listener entries of the targeted connections out of
 * the shared registry into a private map, and the coordinator's `apply` picks an operation by the
 * request's kind and lends it that map. Operations read the runtime configuration when they start,
 * stop adapters through `retire_adapter` and report failures as error values. Since a login can
 * change during a wait, disconnect and management check the session again after one. When the job
 * ends, a guard merges what is left in the map into the registry, before the reply reaches the
 * requester.
 */
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"

#include <optional>
#include <variant>

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "infra/runtime/keyed_request_owner.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/adapter_login_slot.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/connect_workflow.hpp"
#include "services/broker_connection_services/connection_checks.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"
#include "services/trades_services/trade_fill_service.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/adapter_management_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

namespace dto = dtos::broker_connection_dtos;
using domain::config_dm::adapter_management_error;
using domain::config_dm::AdapterInstanceConfig;
using infra::runtime::kAdapterConnectionsQueue;
using ozmira_shared::Err;
using ozmira_shared::error::ApiError;
using platform::shell::AppHandle;

// The listener map is left untouched, so a job that runs on this class returns the same entries it
// borrowed.
boost::asio::awaitable<AdapterConnectionReply> NoConnectionServices::apply(
    AdapterConnectionRequest request, AdapterListenerMap&) {
    if (request.kind() == AdapterConnectionRequest::Kind::RetireAll)
        co_return dtos::broker_connection_dtos::AdapterConnectionCompleted{};
    co_return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("AM0001").with_key(
        "AM0001.invalidConfiguration"));
}

namespace {

// The payload is the JSON text null: the event says that something changed, not which connection
// or how.
void announce_management_changed(const AppHandle& app) {
    outbound_events::emit_app_event(app, dto::adapter_management_changed_event, "null");
}

// The answer holds only until the next wait. Operations that suspend therefore ask again before
// they act for the user or hand out a record.
bool session_current(const AppHandle& app, std::string_view session) {
    return application_services::session_matches_user(app, session);
}

// The pointer leads into `config`, so it is valid only while the caller keeps that object alive
// and unchanged. Callers hold the configuration in their coroutine frame, which lets them use the
// pointer across a co_await. An id that is not configured gives null, and of duplicate ids the
// first one wins.
const AdapterInstanceConfig* configured_instance(const domain::config_dm::RuntimeConfig& config,
                                                 const std::string& connection_id) {
    for (const auto& instance : config.adapter_instances)
        if (instance.connection_id == connection_id) return &instance;
    return nullptr;
}

// A failed connect, cleaned up: see the class's comment.
boost::asio::awaitable<AdapterConnectionReply> fail_connect(AppHandle app,
                                                            const dto::ConnectRequest& connect,
                                                            ApiError failure,
                                                            AdapterListenerMap& borrowed) {
    // Read now rather than taken from the connect, because the configuration may have changed
    // while that was waiting. Without a configuration the function leaves here, before the route,
    // phase or record is touched.
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) co_return Err(std::move(config).error());
    const auto& id = connect.connection_id;
    // A connection that is no longer configured has no adapter type to retire by, so this step is
    // skipped, but the marking below still runs.
    if (const auto* instance = configured_instance(*config, id)) {
        auto retiring = config_services::retire_adapter(app, instance->adapter_type, id, borrowed);
        if (auto retired = co_await std::move(retiring); !retired)
            failure = std::move(retired).error();
    }
    const auto runtime = app.state<state::config_state::RuntimeConfigState>();
    const auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route(id, [&] {
        // Tested inside the callback, next to the writes it protects, and not before the
        // retirement's wait. If the connect began at adapter revision 4 and the connection is now
        // at 5, the phase and record belong to the newer revision and stay as they are. The return
        // leaves only the lambda: the announcement and the error reply still follow.
        if (!application_services::adapter_revision_matches(app, id, connect.session_identity,
                                                            connect.adapter_revision))
            return;
        runtime->put_value(id, dto::AdapterRuntimePhase::failed);
        // A connection without a stored record gets only the phase; no record is created for it
        // here.
        if (auto record = records->get(id)) {
            record->status = domain::broker_connection_dm::BrokerConnectionStatus::failed;
            // The key is the more exact of the two: an error with code "AM0001" and key
            // "AM0001.invalidConfiguration" stores the key, and one without a key stores "AM0001".
            // `failure` is read here and moved out only in the final return.
            record->last_error = failure.error_key.value_or(failure.error_code);
            records->upsert(std::move(*record));
        }
    });
    announce_management_changed(app);
    co_return Err(std::move(failure));
}

boost::asio::awaitable<AdapterConnectionReply> run_connect(AppHandle app,
                                                           dto::ConnectRequest connect,
                                                           AdapterListenerMap& borrowed) {
    // The fields are not moved out of `connect`, because a failed connect reads the id, session
    // and revision again during clean-up.
    BrokerConnectionConnect input{app, connect.connection_id, connect.request_id,
                                  connect.session_identity, connect.adapter_revision};
    auto connecting = connect_broker_connection(std::move(input), borrowed);
    auto connected = co_await std::move(connecting);
    if (connected) {
        announce_management_changed(app);
        co_return std::move(*connected);
    }
    // The login place stays held by `connect` until the clean-up is done too.
    auto cleaning = fail_connect(app, connect, std::move(connected).error(), borrowed);
    co_return co_await std::move(cleaning);
}

boost::asio::awaitable<AdapterConnectionReply> run_disconnect(AppHandle app,
                                                              dto::DisconnectRequest disconnect,
                                                              AdapterListenerMap& borrowed) {
    if (!session_current(app, disconnect.session_identity))
        co_return Err(adapter_management_error("unauthenticated"));
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) co_return Err(std::move(config).error());
    const auto* instance = configured_instance(*config, disconnect.connection_id);
    if (!instance) co_return Err(adapter_management_error("invalidConfiguration"));
    auto retiring = config_services::retire_adapter(app, instance->adapter_type,
                                                    disconnect.connection_id, borrowed);
    auto retired = co_await std::move(retiring);
    announce_management_changed(app);
    if (!retired) co_return Err(std::move(retired).error());
    // The retirement stays done when the login changed meanwhile; only the record is withheld from
    // a caller whose session is over.
    if (!session_current(app, disconnect.session_identity))
        co_return Err(adapter_management_error("unauthenticated"));
    // Looked up after the retirement, so the reply shows the record as the retirement left it.
    if (auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(
            disconnect.connection_id))
        co_return std::move(*record);
    co_return dto::AdapterConnectionCompleted{};
}

// One connection of a RetireAll, with the listener entry it took along (dropped at its end).
boost::asio::awaitable<ozmira_shared::Result<void>> retire_with_own_entries(
    AppHandle app, std::string adapter_type, std::string connection_id, AdapterListenerMap own) {
    // `own` is a by-value parameter and so lives in this coroutine's frame until the retirement
    // ends. A reference to the map in the spawning loop would dangle as soon as that iteration was
    // over.
    auto retiring = config_services::retire_adapter(std::move(app), std::move(adapter_type),
                                                    std::move(connection_id), own);
    co_return co_await std::move(retiring);
}

boost::asio::awaitable<AdapterConnectionReply> run_retire_all(AppHandle app,
                                                              AdapterListenerMap& borrowed) {
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) co_return Err(std::move(config).error());
    const auto executor = co_await boost::asio::this_coro::executor;
    std::vector<ozmira_shared::async::TaskHandle<ozmira_shared::Result<void>>> retirements;
    for (const auto& instance : config->adapter_instances) {
        // The retirements overlap, and a std::map must not be changed by several tasks without a
        // lock. Giving each task its own map avoids sharing `borrowed`.
        AdapterListenerMap own;
        // `extract` moves the node over without copying the entry. A connection without a listener
        // gives an empty node and is retired with an empty map.
        if (auto node = borrowed.extract(instance.connection_id)) own.insert(std::move(node));
        retirements.push_back(ozmira_shared::async::spawn(
            executor, retire_with_own_entries(app, instance.adapter_type, instance.connection_id,
                                              std::move(own))));
    }
    std::optional<ApiError> first_failure;
    // Joined in configuration order, and each one is waited for even after a failure, so no
    // retirement is still running when the reply goes out. If the second and third of three fail,
    // the second's error is reported even when the third failed sooner.
    for (auto& retirement : retirements) {
        auto outcome = co_await retirement.join();
        if (first_failure) continue;
        // Two layers: the outer error means the task ended without a result, so nobody can say
        // whether the adapter stopped. The inner one is the retirement's own error.
        if (!outcome) {
            first_failure = adapter_management_error("outcomeUnknown");
        } else if (!*outcome) {
            first_failure = std::move(*outcome).error();
        }
    }
    if (first_failure) co_return Err(std::move(*first_failure));
    co_return dto::AdapterConnectionCompleted{};
}

// The configured connections of an edit whose trade records go with it: deleted ones, and
// updated ones whose broker identity changed.
std::vector<std::string> trade_records_to_clear(const domain::config_dm::RuntimeConfig& config,
                                                const dto::AdapterManagementMutation& mutation,
                                                const std::vector<std::string>& keys) {
    std::vector<std::string> cleared;
    // Null for every edit that is not an update of one instance. An edit that is neither an update
    // nor a deletion therefore clears nothing.
    const auto* update = std::get_if<dto::UpdateAdapterInstance>(&mutation);
    const bool deletes = std::holds_alternative<dto::DeleteAdapterInstance>(mutation) ||
                         std::holds_alternative<dto::DeleteAdapterInstances>(mutation);
    for (const auto& id : keys) {
        const auto* configured = configured_instance(config, id);
        // An id without a configured instance is left out. Deleting "a" and "b" when only "a" is
        // configured gives just "a".
        if (!configured) continue;
        if (deletes ||
            (update && domain::config_dm::endpoint_settings_differ(*configured, update->instance)))
            cleared.push_back(id);
    }
    return cleared;
}

void clear_trade_records(const AppHandle& app, const std::string& connection_id) {
    retire_connection_order_alerts(app, connection_id);
    app.state<state::orders_state::OrderState>()->purge_connection(connection_id);
    trades_services::clear_connection_fills_and_positions(app, connection_id);
}

boost::asio::awaitable<AdapterConnectionReply> run_management(AppHandle app,
                                                              dto::ManagementRequest management,
                                                              AdapterListenerMap& borrowed) {
    // A reference into `management`, used until the last session check. The user key and the
    // mutation are moved out further down, but the session identity must not be, or the later
    // checks would compare a moved-from string.
    const auto& session = management.session_identity;
    if (!session_current(app, session)) co_return Err(adapter_management_error("unauthenticated"));
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) co_return Err(std::move(config).error());
    // The keys and the list of records to clear are worked out before the edit is sent: the
    // mutation is moved into the command, and the comparison needs the settings from before the
    // edit.
    const auto keys = dto::adapter_management_mutation_keys(management.mutation);
    const auto cleared = trade_records_to_clear(*config, management.mutation, keys);
    // Adapters are stopped before the edit is forwarded, so it does not change settings under a
    // running one. The loop does not roll back: with keys a, b and c and a failure at b, a stays
    // retired, c is not touched and the edit is not sent.
    for (const auto& id : keys) {
        const auto* instance = configured_instance(*config, id);
        if (!instance) continue;
        auto retiring = config_services::retire_adapter(app, instance->adapter_type, id, borrowed);
        if (auto retired = co_await std::move(retiring); !retired)
            co_return Err(std::move(retired).error());
    }
    // The retirements may have waited long enough for the login to change. Leaving here means the
    // edit is not sent, though the adapters are already retired.
    if (!session_current(app, session)) co_return Err(adapter_management_error("unauthenticated"));

    state::config_state::AdapterManagementCommand command{std::move(management.user_key), session,
                                                          std::move(management.mutation)};
    const auto queue = app.state<state::config_state::AdapterManagementState>()->queue();
    auto forwarding = queue.request_reply_without_deadline(
        std::move(command), infra::runtime::kAdapterManagementQueue.deadline);
    auto forwarded = co_await std::move(forwarding);
    // The outer error comes from the queue, the inner one below from the handling of the edit.
    // Both return before trade records are cleared, and neither path starts the retired
    // connections again.
    if (!forwarded) {
        co_return Err(infra::runtime::request_queue_error_to_api_error(forwarded.error()));
    }
    if (!*forwarded) co_return Err(std::move(*forwarded).error());
    if (!session_current(app, session)) {
        announce_management_changed(app);
        co_return Err(adapter_management_error("outcomeUnknown"));
    }
    // Done last because clearing cannot be undone: a refused edit must leave the orders, fills and
    // positions of its connections in place.
    for (const auto& id : cleared) clear_trade_records(app, id);
    co_return std::move(**forwarded);
}

}  // namespace

boost::asio::awaitable<AdapterConnectionReply> AdapterConnectionServices::apply(
    AdapterConnectionRequest request, AdapterListenerMap& borrowed) {
    // Each operation named before its wait: g++ 12 mishandles temporaries in a co_await
    // expression.
    switch (request.kind()) {
        // `kind()` has to agree with the alternative the request holds, since std::get throws
        // std::bad_variant_access otherwise. The request is moved from in this case and must not
        // be read afterwards.
        case AdapterConnectionRequest::Kind::Connect: {
            auto operation =
                run_connect(app_, std::get<dto::ConnectRequest>(std::move(request)), borrowed);
            co_return co_await std::move(operation);
        }
        case AdapterConnectionRequest::Kind::Disconnect: {
            auto operation = run_disconnect(
                app_, std::get<dto::DisconnectRequest>(std::move(request)), borrowed);
            co_return co_await std::move(operation);
        }
        case AdapterConnectionRequest::Kind::RetireAll: {
            auto operation = run_retire_all(app_, borrowed);
            co_return co_await std::move(operation);
        }
        case AdapterConnectionRequest::Kind::Lifecycle: {
            auto lifecycle = std::get<dto::LifecycleRequest>(std::move(request));
            // A named local, so it stays alive in this frame for as long as the operation is
            // awaited.
            const config_services::AdapterLoadTimings timings;
            auto operation = config_services::apply_adapter_lifecycle(
                app_, std::move(lifecycle.request), std::move(lifecycle.session_identity), borrowed,
                lifecycle.adapter_revision, timings);
            auto applied = co_await std::move(operation);
            if (!applied) co_return Err(std::move(applied).error());
            co_return std::move(*applied);
        }
        case AdapterConnectionRequest::Kind::Management: {
            auto operation = run_management(
                app_, std::get<dto::ManagementRequest>(std::move(request)), borrowed);
            co_return co_await std::move(operation);
        }
    }
    // Each case above returns, so this is reached only if `kind()` gives a value outside the
    // enumerators listed.
    co_return Err(adapter_management_error("outcomeUnknown"));
}

boost::asio::awaitable<AdapterConnectionReply> adapter_connection_queue_task(
    AdapterConnectionQueueContext context, AdapterConnectionRequest request) {
    // `context` is a by-value parameter, so its `listeners` pointer keeps the registry alive past
    // the destructor of `give_back`, which still needs it. For that reason only the coordinator is
    // moved out of the context below.
    auto& registry = *context.listeners;
    std::vector<std::string> targets;
    if (auto keys = dtos::broker_connection_dtos::adapter_connection_request_key(request)) {
        targets = std::move(*keys);
    } else {
        // Only the ids are copied under this lock; the entries are taken under a second one. An id
        // that is gone by then gives an empty node and is passed over.
        registry.with_entries([&](AdapterListenerMap& entries) {
            for (const auto& [id, entry] : entries) targets.push_back(id);
        });
    }

    AdapterListenerMap borrowed;
    registry.with_entries([&](AdapterListenerMap& entries) {
        // Ids without an entry and repeated ids do no harm. With targets a, a, b and registry
        // entries a and c, the job borrows a, the second a and b give empty nodes, and c stays
        // where it is.
        for (const auto& id : targets)
            if (auto node = entries.extract(id)) borrowed.insert(std::move(node));
    });

    // The entries go back however the operation ends, also when it throws or is cancelled.
    struct ReturnEntries {
        AdapterListenerRegistry& registry;
        AdapterListenerMap& borrowed;
        // `give_back` is declared after `borrowed`, so it is destroyed first and the map is still
        // intact here. Keep that order.
        ~ReturnEntries() {
            // Destroying an entry under the lock would hold up other jobs, and would deadlock if
            // its destructor used the registry, because std::mutex is not recursive.
            AdapterListenerMap replaced;  // dropped after the lock is released
            registry.with_entries([&](AdapterListenerMap& entries) {
                for (auto& [id, entry] : borrowed) {
                    if (auto it = entries.find(id); it != entries.end()) {
                        replaced.emplace(id, std::move(it->second));
                        it->second = std::move(entry);
                    } else {
                        // The usual way back, and also how a listener that the operation newly put
                        // into the map first reaches the registry.
                        entries.emplace(id, std::move(entry));
                    }
                }
            });
            // The entries left in the map have been moved from, so only empty shells are dropped
            // here, outside the lock.
            borrowed.clear();
        }
    } give_back{registry, borrowed};

    // Keeps the coordinator alive while its operation runs. Being declared after `give_back`, this
    // pointer is released before the entries return to the registry.
    auto coordinator = std::move(context.coordinator);
    // The reply is stored first, then the locals are destroyed, and only then does the awaiting
    // side resume. A following request on the same connection can therefore find the entries back
    // in the registry.
    co_return co_await coordinator->apply(std::move(request), borrowed);
}

std::shared_ptr<state::broker_connection_state::AdapterConnectionState>
new_adapter_connection_queue(const boost::asio::any_io_executor& executor,
                             AdapterConnectionQueueContext context) {
    // `queue` is the sending end, handed to the callers through the returned state; `receiver`
    // goes to the owner that starts the jobs.
    auto [queue, receiver] =
        infra::runtime::bounded_request_queue<AdapterConnectionRequest, AdapterConnectionReply>(
            kAdapterConnectionsQueue.name, kAdapterConnectionsQueue.capacity);
    // The key function tells the owner which connections a request touches, and the job borrows
    // entries by the same function. The two must agree, or jobs running side by side could reach
    // for the same entries.
    auto owner =
        infra::runtime::run_bounded_request_queue<AdapterConnectionRequest, AdapterConnectionReply>(
            kAdapterConnectionsQueue.name, std::move(receiver), kAdapterConnectionsQueue.capacity,
            std::move(context), &dtos::broker_connection_dtos::adapter_connection_request_key,
            &adapter_connection_queue_task, [](std::string_view) -> AdapterConnectionReply {
                return ozmira_shared::Err(infra::runtime::request_queue_error_to_api_error(
                    infra::runtime::RequestQueueError::ReplyDropped));
            });
    // Detached, so no handle remains to join or cancel the owner from here. It needs `executor` to
    // keep running, or queued requests are not picked up.
    ozmira_shared::async::spawn(executor, std::move(owner)).detach();
    return std::make_shared<state::broker_connection_state::AdapterConnectionState>(
        std::move(queue));
}

}  // namespace ozmira_halvo::services::broker_connection_services
