/*
 * Submits connect, disconnect, load and unload requests to the adapter-connection queue, and also
 * contains the work that carries out a load or unload. A request is checked against the session,
 * takes a queue slot, and then advances the connection's route, which yields a fresh adapter
 * revision. For a load or unload that revision is the token: the work compares it with the
 * connection's current one between its waits, and once the connection has moved on it stops with
 * staleEdit. Retiring an adapter is the shared cleanup, used for an unload, before a fresh load
 * and after a load that failed or was overtaken.
 */
#include "services/config_services/adapter_lifecycle_service.hpp"

#include <functional>
#include <utility>
#include <variant>

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/worker_supervisor.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "dtos/broker_connection_dtos/adapter_connection_dto.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/application_services/adapter_login_slot.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "services/config_services/adapter_management_file.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/adapter_login_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/packaged_resources_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::services::config_services {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::config_dm::adapter_management_error;
using dtos::broker_connection_dtos::AdapterConnectionReply;
using dtos::broker_connection_dtos::AdapterConnectionRequest;
using ozmira_shared::Err;
using RecordResult = ozmira_shared::Result<BrokerConnectionRecord>;

namespace {

constexpr std::string_view kAdapterRetirementLog =
    "ozmira_halvo::services::config_services::adapter_lifecycle_service";

// What the coordinator answered a connect or disconnect with: the connection's record, its
// refusal, or (any other kind) an unknown outcome.
RecordResult lifecycle_outcome(AdapterConnectionReply reply) {
    if (!reply) return Err(std::move(reply).error());
    if (auto* record = std::get_if<BrokerConnectionRecord>(&*reply)) return std::move(*record);
    return Err(adapter_management_error("outcomeUnknown"));
}

}  // namespace

namespace {

// A connect (`connect`, under the adapter revision `captured` it was checked against) or a
// disconnect, from its login place to the coordinator's answer.
boost::asio::awaitable<RecordResult> submit_connection_request(
    platform::shell::AppHandle app, std::string key, std::string connection_id,
    std::optional<std::string> request_id, bool connect, std::optional<std::uint64_t> captured) {
    const auto connections = app.state<state::broker_connection_state::AdapterConnectionState>();
    std::optional<ozmira_shared::async::SemaphorePermit> login_place;
    // A connect waits for its login place before it asks for a queue slot, so a long wait for a
    // login does not occupy a slot that a disconnect may need. A disconnect takes no login place.
    if (connect) {
        // Refers to this coroutine's locals by reference, so it is valid only while the coroutine
        // is suspended in the wait below. An empty `captured` matches as long as the connection
        // still has no revision; once it gets one, the connect no longer counts as current.
        std::function<bool()> still_current = [&] {
            return adapter_session_current(app, key) &&
                   connections->current_adapter_revision(connection_id) == captured;
        };
        auto place = co_await app.state<state::broker_connection_state::AdapterLoginState>()
                         ->take_login_place(std::move(still_current));
        if (!place) co_return Err(std::move(place).error());
        login_place.emplace(std::move(*place));
    }

    // The slot comes before the route is advanced: if the queue gives no place within its
    // deadline, the connection keeps its present route and revision.
    auto slot = co_await connections->queue().admit_request_with_timeout(
        infra::runtime::kAdapterConnectionsQueue.deadline);
    if (!slot) co_return Err(adapter_lifecycle_error(slot.error()));
    // A refusal from here to the hand-over drops the slot and the login place, giving both back.
    auto revision = advance_route_for_startup(app, connection_id, key, connect, captured);
    if (!revision) co_return Err(std::move(revision).error());

    // The login place moves into the connect request and from then on belongs to whoever handles
    // it. Dereferencing it is valid because the block above fills it whenever `connect` is true. A
    // disconnect request carries no revision of its own; its revision travels in the lease below.
    AdapterConnectionRequest request =
        connect
            ? AdapterConnectionRequest(dtos::broker_connection_dtos::ConnectRequest{
                  connection_id, request_id.value_or(""), key, *revision, std::move(*login_place)})
            : AdapterConnectionRequest(
                  dtos::broker_connection_dtos::DisconnectRequest{connection_id, key});
    // The kind helps to choose the deadlines. A connection without a record leaves it empty, and
    // the deadline is then worked out from the request alone.
    std::optional<domain::broker_connection_dm::TessaroKind> stored_kind;
    if (auto record =
            app.state<state::broker_connection_state::BrokerConnectionState>()->get(connection_id))
        stored_kind = record->adapter_kind;
    // Has to be computed before the send below, which moves the request away.
    const auto deadline =
        dtos::broker_connection_dtos::adapter_connection_deadlines(request, stored_kind).reply;
    auto reply_rx = std::move(*slot).send(std::move(request));
    std::vector<std::string> ids{connection_id};
    std::vector<AdapterLease> leases{{connection_id, *revision}};
    // The session key is cut at its first zero byte: a key of "abc", a zero byte and "def" passes
    // on "abc". A key without a zero byte is passed whole, because find then returns npos. The
    // lease ties the operation to the revision that this request has just created.
    OwnedOperation operation{"connection", std::move(ids), deadline, key.substr(0, key.find('\0')),
                             std::move(leases)};
    // Failure has two layers here. An error from the wait means that no reply was obtained; a
    // refusal by the coordinator arrives inside the reply and is unpacked by `lifecycle_outcome`.
    auto reply = co_await await_owned_reply<AdapterConnectionReply>(app, std::move(operation),
                                                                    std::move(reply_rx));
    if (!reply) co_return Err(std::move(reply).error());
    co_return lifecycle_outcome(std::move(*reply));
}

// The snapshot a connect takes first: it waits behind every edit queued before it and makes the
// user's data current.
boost::asio::awaitable<ozmira_shared::Result<void>> snapshot_before_connect(
    platform::shell::AppHandle app) {
    state::config_state::AdapterManagementRequest snapshot_request =
        state::config_state::AdapterSnapshotRequest{};
    auto reading = submit_adapter_management_request(app, std::move(snapshot_request));
    auto snapshot = co_await std::move(reading);
    // Success is what counts: the snapshot's contents are dropped, and an error stops the connect
    // before it touches the login place, the queue or the route.
    if (!snapshot) co_return Err(std::move(snapshot).error());
    co_return ozmira_shared::Ok;
}

}  // namespace

// Works with whichever session is signed in at the time of the call and with the adapter revision
// found after the snapshot. A caller that must hold on to an earlier session and revision uses
// `connect_at_adapter_revision` instead.
boost::asio::awaitable<RecordResult> run_connection_lifecycle_operation(
    platform::shell::AppHandle app, std::string connection_id,
    std::optional<std::string> request_id, bool connect) {
    // Despite its name, the call returns the session key on success; its error is passed on when
    // there is no session.
    auto key =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!key) co_return Err(std::move(key).error());
    if (!adapter_session_current(app, *key))
        co_return Err(adapter_management_error("unauthenticated"));
    // A disconnect skips the snapshot, so it neither waits behind queued edits nor fails because
    // the user's data could not be read.
    if (connect) {
        auto reading = snapshot_before_connect(app);
        if (auto snapshot = co_await std::move(reading); !snapshot)
            co_return Err(std::move(snapshot).error());
    }
    // Read after the snapshot on purpose. An edit that the snapshot waited for may have raised the
    // revision, and a value taken earlier would make this connect look stale.
    const auto captured = app.state<state::broker_connection_state::AdapterConnectionState>()
                              ->current_adapter_revision(connection_id);
    auto submitting =
        submit_connection_request(std::move(app), std::move(*key), std::move(connection_id),
                                  std::move(request_id), connect, captured);
    co_return co_await std::move(submitting);
}

// Connects only if the caller's session and revision still hold once the queued edits are done; it
// does not replace them with newer ones. If the caller passes revision 7 and an edit ahead of the
// snapshot raises it to 8, the result is staleEdit and no request is queued.
boost::asio::awaitable<RecordResult> connect_at_adapter_revision(platform::shell::AppHandle app,
                                                                 std::string session_identity,
                                                                 std::string connection_id,
                                                                 std::uint64_t adapter_revision) {
    if (!adapter_session_current(app, session_identity))
        co_return Err(adapter_management_error("unauthenticated"));
    auto reading = snapshot_before_connect(app);
    if (auto snapshot = co_await std::move(reading); !snapshot)
        co_return Err(std::move(snapshot).error());
    // Checked a second time because the user can sign out or change while the snapshot is awaited.
    if (!adapter_session_current(app, session_identity))
        co_return Err(adapter_management_error("unauthenticated"));
    if (app.state<state::broker_connection_state::AdapterConnectionState>()
            ->current_adapter_revision(connection_id) != adapter_revision)
        co_return Err(adapter_management_error("staleEdit"));
    std::optional<std::string> no_request_id;
    auto submitting = submit_connection_request(std::move(app), std::move(session_identity),
                                                std::move(connection_id), std::move(no_request_id),
                                                true, adapter_revision);
    co_return co_await std::move(submitting);
}

// Despite the name, no worker is started here: the call builds the ready subject for this kind and
// connection and probes it. The worker must have been started beforehand, as
// `start_and_await_worker` does.
boost::asio::awaitable<ozmira_shared::Result<void>> load_adapter_worker(
    platform::shell::AppHandle app, std::string adapter_kind, std::string connection_id,
    infra::adapters::ReadinessTiming timing) {
    // Readiness is the supervisor's probe: there is no worker to ask without one.
    (void)app.state<infra::adapters::BrokerWorkerSupervisor>();
    auto scope = ozmira_shared::nats::broker_subject_scope("broker", adapter_kind, connection_id);
    if (!scope) co_return Err(std::move(scope).error());
    auto subject = ozmira_shared::nats::sys_ready_req_subject(*scope);
    if (!subject) co_return Err(std::move(subject).error());
    // Named: g++ 12 mishandles a braced temporary in a co_await expression.
    const infra::adapters::ReadinessCodes codes{"AM0001", "AM0001", "AM0001",
                                                "Adapter worker did not become ready"};
    auto probe = infra::adapters::await_tessaro_ready(app, std::move(*subject), codes, timing);
    auto ready = co_await std::move(probe);
    // Whatever the probe reports, callers see runtimeUnavailable. Errors from building the scope
    // or the subject are passed on unchanged.
    if (!ready) co_return Err(adapter_management_error("runtimeUnavailable"));
    co_return ozmira_shared::Ok;
}

// Shuts an adapter down in a fixed order: route and caches under the fence, then the market-data
// refresh, then the broker session, then the worker process. An error in the last two steps does
// not cut the rest short; the first one is remembered, decides between the phases failed and
// unloaded, and is returned. `listeners` is held by reference across the waits, so the caller must
// keep it alive until the coroutine has finished.
boost::asio::awaitable<ozmira_shared::Result<void>> retire_adapter(
    platform::shell::AppHandle app, std::string adapter_type, std::string connection_id,
    outbound_events::AdapterListenerMap& listeners) {
    using dtos::broker_connection_dtos::AdapterRuntimePhase;
    const auto steps = app.try_state<AdapterRetirementSteps>();
    std::optional<std::string> user;
    // If no user can be read, `user` stays empty and the retirement goes on, so an adapter can be
    // shut down after a sign-out.
    if (auto signed_in =
            state::auth_state::current_session_user(*app.state<state::auth_state::SessionState>()))
        user = std::move(*signed_in);
    const auto kind = domain::broker_connection_dm::adapter_type_kind(adapter_type);
    // The caches name their owners by kind; a type that names no kind owns none of them.
    const std::string kind_name(kind ? domain::broker_connection_dm::tessaro_kind_name(*kind)
                                     : std::string_view(adapter_type));

    // From here no metadata or market-data work can find the connection usable.
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    // The flag, the provider routes and both caches change within one fenced step, so other work
    // under the same fence does not meet a half-retired connection. The flag stays set when this
    // function returns; a completed load clears it in `apply_adapter_lifecycle`.
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route(connection_id, [&] {
        runtime->set_key_flag(connection_id, true);
        if (steps && steps->retire_market_data_provider)
            steps->retire_market_data_provider(app, adapter_type, connection_id, user);
        app.state<state::broker_state::BrokerMetadataState>()->broker_metadata_remove_catalogue(
            kind_name, connection_id);
        app.state<state::broker_state::ContractMetadataState>()->contract_metadata_remove_adapter(
            kind_name, connection_id);
    });

    if (steps && steps->reconcile_market_data) {
        // A refused reconcile is logged and does not hold up the retirement, since the session and
        // the worker still have to be stopped.
        if (auto asked = steps->reconcile_market_data(app); !asked) {
            lib::logging::log_fields(
                lib::logging::Level::Warn, kAdapterRetirementLog,
                "Market-data reconciliation unavailable during adapter retirement",
                {{"adapter", adapter_type},
                 {"connection_id", connection_id},
                 {"code", asked.error().error_code}});
        }
    }
    if (steps && steps->publish_market_data_providers) steps->publish_market_data_providers(app);

    std::optional<ozmira_shared::error::ApiError> first_error;
    // Without a record there is no broker session to close, and the retirement goes straight on to
    // the worker.
    if (app.state<state::broker_connection_state::BrokerConnectionState>()->get(connection_id)) {
        ozmira_shared::Result<void> closed = ozmira_shared::Ok;
        // A type that names no kind leaves `kind` empty, which compares unequal to vkm, so it
        // takes the other branch. In both branches a step that was not supplied counts as success.
        if (kind == domain::broker_connection_dm::TessaroKind::vkm) {
            if (steps && steps->disconnect_vkm_session) {
                auto closing = steps->disconnect_vkm_session(app, connection_id, listeners);
                closed = co_await std::move(closing);
            }
        } else if (steps && steps->disconnect_broker_runtime) {
            auto closing = steps->disconnect_broker_runtime(app, connection_id);
            closed = co_await std::move(closing);
        }
        if (!closed) first_error = std::move(closed).error();
    }

    // Runs even if closing the session failed, so that a broken session does not leave its worker
    // running.
    auto workers = app.state<infra::adapters::AdapterWorkflowSteps>();
    auto stopping = workers->disconnect_worker_with_ack(app, kind_name, connection_id);
    auto stopped = co_await std::move(stopping);
    // The session's error is kept if both steps fail; the worker's error counts only when it is
    // the first.
    if (!stopped && !first_error) first_error = std::move(stopped).error();

    runtime->put_value(connection_id,
                       first_error ? AdapterRuntimePhase::failed : AdapterRuntimePhase::unloaded);
    // Asked once more now that the worker has been told to stop and the phase is written. The
    // answer is ignored, as the retirement's result is already settled.
    if (steps && steps->reconcile_market_data) (void)steps->reconcile_market_data(app);
    if (first_error) co_return Err(std::move(*first_error));
    co_return ozmira_shared::Ok;
}

namespace {

namespace dto = dtos::broker_connection_dtos;
using domain::config_dm::AdapterInstanceConfig;
using dto::AdapterLifecycleRequest;
using dto::AdapterManagementSnapshot;
using dto::AdapterRuntimePhase;
using SnapshotResult = ozmira_shared::Result<AdapterManagementSnapshot>;
using VoidResult = ozmira_shared::Result<void>;

constexpr std::string_view kLifecycleLog =
    "ozmira_halvo::services::config_services::adapter_lifecycle_service";

void announce_management_changed(const platform::shell::AppHandle& app) {
    outbound_events::emit_app_event(app, dto::adapter_management_changed_event, "null");
}

// The request's session is the signed-in one and its adapter revision the connection's newest.
bool lifecycle_current(const platform::shell::AppHandle& app,
                       const AdapterLifecycleRequest& request, std::string_view session,
                       std::uint64_t token) {
    return application_services::adapter_revision_matches(app, request.connection_id, session,
                                                          token);
}

// Reads the saved instances from disk, so it belongs on a blocking thread and is called from the
// job in `checked_adapter_instance_blocking`. If the packaged-resources state is absent, ctp
// counts as not loadable, the same as when its resources are not verified.
ozmira_shared::Result<AdapterInstanceConfig> check_saved_instance(
    const platform::shell::AppHandle& app, const AdapterLifecycleRequest& request,
    const std::string& user) {
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) return Err(std::move(config).error());
    const auto paths = app.try_state<infra::persistence::AppPaths>();
    if (!paths) return Err(adapter_management_error("storageFailure"));
    auto file = paths->app_config_subpath(user, "adapter_instances.json");
    if (!file) return Err(std::move(file).error());
    auto record = read_saved_adapter_instances(*file, *config);
    if (!record) return Err(std::move(record).error());
    const auto resources = app.try_state<state::config_state::PackagedResourcesState>();
    return check_adapter_edit_revision(*record, request,
                                       resources && resources->ctp_resources_verified());
}

// The worker started (or the running one kept), then its readiness raced against the staleness
// watch.
boost::asio::awaitable<VoidResult> watch_until_stale(platform::shell::AppHandle app,
                                                     AdapterLifecycleRequest request,
                                                     std::string session, std::uint64_t token,
                                                     std::chrono::milliseconds interval) {
    // This loop has no successful end: it polls until the token or the session no longer matches
    // and then returns staleEdit. A change is noticed at the next check, so with an interval of
    // 200 milliseconds it can go unseen for about that long.
    while (lifecycle_current(app, request, session, token))
        co_await ozmira_shared::async::sleep_for(interval);
    co_return Err(adapter_management_error("staleEdit"));
}

boost::asio::awaitable<VoidResult> bounded_readiness(platform::shell::AppHandle app,
                                                     std::string kind, std::string connection_id,
                                                     AdapterLoadTimings timings) {
    auto probe = load_adapter_worker(std::move(app), std::move(kind), std::move(connection_id),
                                     timings.probe);
    // The timeout covers the whole probe, whatever `timings.probe` allows for its single attempts.
    // The outer result says whether the time ran out, and the inner one is the probe's own answer;
    // running out of time is reported as runtimeUnavailable, just like a failed probe.
    auto ready = co_await ozmira_shared::async::timeout(timings.readiness, std::move(probe));
    if (!ready) co_return Err(adapter_management_error("runtimeUnavailable"));
    co_return std::move(*ready);
}

// Holds `request`, `session` and `timings` by reference across its waits, so the caller must await
// it while those objects are alive, as `apply_adapter_lifecycle` does.
boost::asio::awaitable<VoidResult> start_and_await_worker(platform::shell::AppHandle app,
                                                          const AdapterLifecycleRequest& request,
                                                          const std::string& session,
                                                          std::uint64_t token, bool already_loaded,
                                                          const AdapterLoadTimings& timings) {
    if (!lifecycle_current(app, request, session, token))
        co_return Err(adapter_management_error("staleEdit"));
    const auto kind = domain::broker_connection_dm::adapter_type_kind(request.adapter_type);
    const std::string kind_name(kind ? domain::broker_connection_dm::tessaro_kind_name(*kind)
                                     : std::string_view(request.adapter_type));
    // An adapter that is already loaded keeps its running worker, but it still has to answer the
    // readiness probe below before the load counts as successful.
    if (!already_loaded) {
        auto if_failed = adapter_management_error("outcomeUnknown");
        auto starting = infra::adapters::ensure_worker_task(app, kind_name, request.connection_id,
                                                            std::move(if_failed));
        auto started = co_await std::move(starting);
        if (!started) co_return Err(std::move(started).error());
    }
    // Starting the worker is a wait during which a newer request can take over, so the token is
    // compared again before the probe begins.
    if (!lifecycle_current(app, request, session, token))
        co_return Err(adapter_management_error("staleEdit"));
    auto readiness = bounded_readiness(app, kind_name, request.connection_id, timings);
    auto watch = watch_until_stale(app, request, session, token, timings.watch);
    // Readiness is the first entry and the watch the second. Since the watch returns nothing but
    // staleEdit, index 1 means the request was overtaken before the worker answered, and a slow
    // worker need not be waited for.
    auto raced = co_await ozmira_shared::async::select(std::move(readiness), std::move(watch));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    co_return std::get<1>(std::move(raced));
}

// Under the fence: the route advanced and, while current, `step` run.
void fenced_while_current(const platform::shell::AppHandle& app,
                          const AdapterLifecycleRequest& request, const std::string& session,
                          std::uint64_t token, const std::function<void()>& step) {
    // The route advances even if the step is then skipped. The check sits inside the callback,
    // right before the step, so a request that was overtaken while it waited for the fence writes
    // nothing.
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route(
        request.connection_id, [&] {
            if (lifecycle_current(app, request, session, token)) step();
        });
}

void log_lifecycle_failure(const AdapterLifecycleRequest& request,
                           const ozmira_shared::error::ApiError& error) {
    lib::logging::log_fields(lib::logging::Level::Warn, kLifecycleLog, "Adapter lifecycle failed",
                             {{"adapter_type", request.adapter_type},
                              {"connection_id", request.connection_id},
                              {"load", request.load ? "true" : "false"},
                              {"error_code", error.error_code},
                              {"error_key", error.error_key.value_or("")}});
}

SnapshotResult lifecycle_snapshot_outcome(AdapterConnectionReply reply) {
    if (!reply) return Err(std::move(reply).error());
    if (auto* snapshot = std::get_if<AdapterManagementSnapshot>(&*reply))
        return std::move(*snapshot);
    return Err(adapter_management_error("outcomeUnknown"));
}

}  // namespace

ozmira_shared::Result<domain::broker_connection_dm::TessaroKind> adapter_kind_of_instance(
    std::string_view adapter_type) {
    std::string lowered(adapter_type);
    // Folds the ASCII letters by hand, so the result does not depend on the locale. For 'C' this
    // is 67 - 65 + 97 = 99, which is 'c', and "CTP" becomes "ctp"; other characters stay as they
    // are.
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (auto kind = domain::broker_connection_dm::tessaro_kind_from_name(lowered)) return *kind;
    return Err(adapter_management_error("invalidConfiguration"));
}

// Decides from the saved file alone whether a request may go ahead, and returns a copy of the
// matching instance. An unload has to match the revision and an existing instance; a load must
// also name a type that can run here.
ozmira_shared::Result<AdapterInstanceConfig> check_adapter_edit_revision(
    const domain::config_dm::AdapterManagementFile& record, const AdapterLifecycleRequest& request,
    bool ctp_loadable) {
    // The whole file shares one revision. If it stands at 12 and the request expects 11, the
    // request is stale even if its own instance did not change.
    if (record.revision != request.expected_revision)
        return Err(adapter_management_error("staleEdit"));
    const AdapterInstanceConfig* saved = nullptr;
    for (const auto& instance : record.instances) {
        // Both the id and the type must match exactly. An id that was saved again under another
        // type therefore counts as gone and gives staleEdit.
        if (instance.connection_id == request.connection_id &&
            instance.adapter_type == request.adapter_type) {
            saved = &instance;
            break;
        }
    }
    if (!saved) return Err(adapter_management_error("staleEdit"));
    // Unloading stops here, before the type checks, so an adapter whose type cannot be loaded can
    // still be removed from the runtime.
    if (!request.load) return *saved;
    using domain::broker_connection_dm::TessaroKind;
    const auto& type = saved->adapter_type;
    // Compares the exact lower-case spelling. "CQG" is refused here, although
    // `adapter_kind_of_instance` would accept it after folding the letters.
    if (type != "vkm" && type != "cqg" && type != "ctp")
        return Err(adapter_management_error("runtimeUnavailable"));
    auto kind = adapter_kind_of_instance(type);
    if (!kind || (*kind == TessaroKind::ctp && !ctp_loadable))
        return Err(adapter_management_error("runtimeUnavailable"));
    return *saved;
}

boost::asio::awaitable<ozmira_shared::Result<AdapterInstanceConfig>>
checked_adapter_instance_blocking(platform::shell::AppHandle app, AdapterLifecycleRequest request,
                                  std::string user) {
    // The job owns its request and user, because it runs on another thread and must not depend on
    // this coroutine's parameters.
    auto job = [app, request = std::move(request), user = std::move(user)] {
        return check_saved_instance(app, request, user);
    };
    auto checked = co_await ozmira_shared::async::spawn_blocking(std::move(job));
    // An error at this level means the job itself delivered no result, so nothing is known about
    // the file. The verdict of the check is inside and is returned as it is.
    if (!checked) co_return Err(adapter_management_error("outcomeUnknown"));
    co_return std::move(*checked);
}

boost::asio::awaitable<VoidResult> check_adapter_edit_revision_blocking(
    platform::shell::AppHandle app, AdapterLifecycleRequest request, std::string user) {
    auto checking =
        checked_adapter_instance_blocking(std::move(app), std::move(request), std::move(user));
    auto checked = co_await std::move(checking);
    if (!checked) co_return Err(std::move(checked).error());
    co_return ozmira_shared::Ok;
}

// The asking half of a load or unload. It makes the checks first, then takes a slot, advances the
// route and queues the request; `apply_adapter_lifecycle` checks the saved instance again, because
// the file can change while the request waits its turn.
boost::asio::awaitable<ozmira_shared::Result<AdapterLifecycleOutcome>> request_adapter_lifecycle(
    platform::shell::AppHandle app, AdapterLifecycleRequest request, std::string session_identity) {
    if (!adapter_session_current(app, session_identity))
        co_return Err(adapter_management_error("unauthenticated"));
    state::config_state::AdapterManagementRequest snapshot_request =
        state::config_state::AdapterSnapshotRequest{};
    // Waits behind the edits already queued, so the revision check below reads a file that
    // includes them. The contents of this first snapshot are not used; the one returned to the
    // caller comes with the reply.
    auto reading = submit_adapter_management_request(app, std::move(snapshot_request));
    auto snapshot = co_await std::move(reading);
    if (!snapshot) co_return Err(std::move(snapshot).error());
    auto user = require_authenticated_session(app, session_identity);
    if (!user) co_return Err(std::move(user).error());
    auto checking = check_adapter_edit_revision_blocking(app, request, std::move(*user));
    auto checked = co_await std::move(checking);
    if (!checked) co_return Err(std::move(checked).error());
    // The disk check was another wait, so the session is confirmed again before a slot is taken
    // and the route is changed.
    if (!adapter_session_current(app, session_identity))
        co_return Err(adapter_management_error("unauthenticated"));

    const auto connections = app.state<state::broker_connection_state::AdapterConnectionState>();
    auto slot = co_await connections->queue().admit_request_with_timeout(
        infra::runtime::kAdapterConnectionsQueue.deadline);
    if (!slot) co_return Err(adapter_lifecycle_error(slot.error()));
    // A refusal from here to the hand-over drops the slot, which gives the place back.
    auto token =
        advance_route_for_lifecycle(app, request.connection_id, session_identity, request.load);
    if (!token) co_return Err(std::move(token).error());
    // The id is copied out first, since the send below moves the request away.
    std::vector<std::string> ids{request.connection_id};
    auto reply_rx = std::move(*slot).send(
        dto::LifecycleRequest{std::move(request), std::move(session_identity), *token});
    OwnedOperation operation{"lifecycle", std::move(ids), kOwnedReplyTimeout};
    auto waiting =
        await_owned_reply<AdapterConnectionReply>(app, std::move(operation), std::move(reply_rx));
    auto reply = co_await std::move(waiting);
    if (!reply) co_return Err(std::move(reply).error());
    auto outcome = lifecycle_snapshot_outcome(std::move(*reply));
    if (!outcome) co_return Err(std::move(outcome).error());
    // The token goes back with the snapshot, so a caller can follow a load with
    // `connect_at_adapter_revision` and be refused if the adapter has changed in between.
    AdapterLifecycleOutcome done{std::move(*outcome), *token};
    co_return done;
}

// The working half of a load or unload. A fresh load goes through loading, a retirement, loading
// again and then loaded; an unload goes through unloading to unloaded, and a failure ends in
// failed. The final phase is written only if the token still matches under the fence. `listeners`
// must outlive the coroutine.
boost::asio::awaitable<SnapshotResult> apply_adapter_lifecycle(
    platform::shell::AppHandle app, AdapterLifecycleRequest request, std::string session_identity,
    outbound_events::AdapterListenerMap& listeners, std::uint64_t adapter_revision,
    AdapterLoadTimings timings) {
    const auto& session = session_identity;
    const auto token = adapter_revision;
    const auto& id = request.connection_id;
    const auto runtime = app.state<state::config_state::RuntimeConfigState>();
    // Each call creates a new retirement that refers to this frame's request, so it has to be
    // awaited here and not handed on.
    auto retire = [&]() { return retire_adapter(app, request.adapter_type, id, listeners); };

    auto user = require_authenticated_session(app, session);
    if (!user) co_return Err(std::move(user).error());
    auto checking = checked_adapter_instance_blocking(app, request, std::move(*user));
    auto checked = co_await std::move(checking);
    if (!checked) {
        // The saved instance can no longer be confirmed, for example because it was removed or
        // edited after the request was queued. If this request is still the current one and the
        // runtime has the key, the adapter is retired before the refusal is returned; an error
        // from that retirement takes precedence over the one from the check.
        if (lifecycle_current(app, request, session, token) && runtime->contains_key(id)) {
            auto retired = co_await retire();
            announce_management_changed(app);
            if (!retired) co_return Err(std::move(retired).error());
        }
        co_return Err(std::move(checked).error());
    }
    if (!lifecycle_current(app, request, session, token))
        co_return Err(adapter_management_error("staleEdit"));

    // A load of an adapter that is already up keeps its worker, route data and phase, and does no
    // more than prove that the worker still answers.
    const bool already_loaded = request.load &&
                                runtime->value_for_key(id) == AdapterRuntimePhase::loaded &&
                                !runtime->contains_key(id);
    // The phase is written before the announcement, so a listener that reads the state on hearing
    // the event finds loading or unloading there.
    fenced_while_current(app, request, session, token, [&] {
        if (!already_loaded)
            runtime->put_value(
                id, request.load ? AdapterRuntimePhase::loading : AdapterRuntimePhase::unloading);
    });
    announce_management_changed(app);

    VoidResult result = ozmira_shared::Ok;
    if (!request.load) {
        result = co_await retire();
    } else {
        // A fresh load starts from a retired adapter, which clears cached metadata and stops a
        // worker left from before. If that fails, the load is not attempted and the retirement's
        // error becomes the result.
        if (!already_loaded) result = co_await retire();
        if (result) {
            // The retirement above leaves the phase at unloaded, so loading has to be written a
            // second time before the worker starts.
            fenced_while_current(app, request, session, token, [&] {
                if (!already_loaded) runtime->put_value(id, AdapterRuntimePhase::loading);
            });
            auto loading =
                start_and_await_worker(app, request, session, token, already_loaded, timings);
            result = co_await std::move(loading);
            if (!result || !lifecycle_current(app, request, session, token)) {
                // A failed or stale load leaves nothing running behind it.
                auto retired = co_await retire();
                // Order of the answers: an error from this cleanup replaces whatever the load
                // returned; a load that worked but was overtaken becomes staleEdit; a load that
                // failed keeps its own error.
                if (!retired) {
                    result = Err(std::move(retired).error());
                } else if (result) {
                    result = Err(adapter_management_error("staleEdit"));
                }
            }
        }
    }

    bool applied = false;
    // The result is published in one fenced step. If the request is no longer current, the phase
    // is left to the request that overtook it, and `applied` stays false.
    app.state<state::broker_state::MetadataRouteFenceState>()->advance_route(id, [&] {
        if (!lifecycle_current(app, request, session, token)) return;
        applied = true;
        if (!result) {
            runtime->put_value(id, AdapterRuntimePhase::failed);
        } else if (request.load) {
            // Takes back the flag that `retire_adapter` set, in the same step that marks the
            // adapter loaded. Without this the connection would keep the mark of a retired one.
            runtime->set_key_flag(id, false);
            runtime->put_value(id, AdapterRuntimePhase::loaded);
        } else {
            runtime->put_value(id, AdapterRuntimePhase::unloaded);
        }
    });

    // The caller gets the error whether or not the failed phase was written, since an overtaken
    // request has to end with an answer too.
    if (!result) {
        announce_management_changed(app);
        log_lifecycle_failure(request, result.error());
        co_return Err(std::move(result).error());
    }
    if (applied) {
        announce_management_changed(app);
        state::config_state::AdapterManagementRequest snapshot_request =
            state::config_state::AdapterSnapshotRequest{};
        // Asked for after the phase is written, so the snapshot is taken with the new state in
        // place. It is one more wait, so the token is compared a last time before the snapshot is
        // handed out.
        auto reading = submit_adapter_management_request(app, std::move(snapshot_request));
        auto snapshot = co_await std::move(reading);
        if (!snapshot) co_return Err(std::move(snapshot).error());
        if (lifecycle_current(app, request, session, token)) co_return std::move(*snapshot);
    }
    // Reached when the request was overtaken before its final phase or while the last snapshot was
    // awaited. The adapter is retired once more so that a worker started for this request is not
    // left behind, and the caller gets staleEdit unless that retirement itself fails.
    auto retired = co_await retire();
    if (!retired) co_return Err(std::move(retired).error());
    announce_management_changed(app);
    co_return Err(adapter_management_error("staleEdit"));
}

}  // namespace ozmira_halvo::services::config_services
