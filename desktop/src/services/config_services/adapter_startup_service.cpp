#include "services/config_services/adapter_startup_service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "domain/config_dm/adapter_instance_rules.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::services::config_services {

namespace {

namespace bc = domain::broker_connection_dm;
using domain::config_dm::AdapterInstanceConfig;
using domain::config_dm::AdapterManagementFile;
using domain::config_dm::ManagedAdapterProfile;

const ManagedAdapterProfile* profile_of(const AdapterManagementFile& record,
                                        const std::string& user_key,
                                        const std::string& connection_id) {
    const auto user = record.profiles.find(user_key);
    if (user == record.profiles.end()) return nullptr;
    const auto profile = user->second.find(connection_id);
    return profile == user->second.end() ? nullptr : &profile->second;
}

// Whether the running program uses `instance` as saved: the same instance runs, and it was not
// retired since the record in use was applied.
bool runs_as_saved(const AdapterInstanceConfig& instance, const AdapterManagementFile& saved,
                   const domain::config_dm::RuntimeConfig& running,
                   const std::optional<AdapterManagementFile>& applied) {
    const auto found = std::find_if(
        running.adapter_instances.begin(), running.adapter_instances.end(),
        [&](const AdapterInstanceConfig& i) { return i.connection_id == instance.connection_id; });
    if (found == running.adapter_instances.end() || *found != instance) return false;
    return !saved.retired_ids.contains(instance.connection_id) ||
           (applied && applied->retired_ids.contains(instance.connection_id));
}

// Whether the live record still shows the saved profile: the same login, and the password stored
// under the profile is the one the record in use was applied with.
bool live_shows_profile(const bc::BrokerConnectionRecord& live,
                        const ManagedAdapterProfile& profile, const AdapterInstanceConfig& instance,
                        const std::string& user_key,
                        const std::optional<AdapterManagementFile>& applied) {
    const ManagedAdapterProfile* in_use =
        applied ? profile_of(*applied, user_key, instance.connection_id) : nullptr;
    const bool same_password = in_use && in_use->credential_revision
                                   ? profile.credential_revision == in_use->credential_revision
                                   : !profile.credential_revision;
    const auto made = domain::config_dm::materialize_managed_profile(profile, instance);
    return live.broker_username == profile.broker_username &&
           (live.adapter_kind == bc::TessaroKind::vkm || live.environment == profile.environment) &&
           live.credentials_ready == profile.credentials_ready && same_password &&
           live.display_name == instance.display_name && live.api_endpoint == made.api_endpoint;
}

void add_pending(std::vector<std::string>& pending, const std::string& connection_id) {
    if (std::find(pending.begin(), pending.end(), connection_id) == pending.end())
        pending.push_back(connection_id);
}

}  // namespace

dtos::broker_connection_dtos::AdapterManagementSnapshot build_adapter_management_snapshot_base(
    const AdapterManagementFile& saved, const domain::config_dm::RuntimeConfig& running,
    const std::string& user_key, const std::vector<bc::BrokerConnectionRecord>& connections,
    const std::optional<AdapterManagementFile>& applied,
    const state::config_state::PackagedResourcesState& resources) {
    dtos::broker_connection_dtos::AdapterManagementSnapshot snapshot;
    for (const auto& instance : saved.instances) {
        if (!runs_as_saved(instance, saved, running, applied))
            add_pending(snapshot.pending_ids, instance.connection_id);
        const auto kind = bc::tessaro_kind_from_name(instance.adapter_type);
        if (!kind || *kind == bc::TessaroKind::tt) continue;
        const auto live = std::find_if(
            connections.begin(), connections.end(), [&](const bc::BrokerConnectionRecord& r) {
                return r.connection_id == instance.connection_id && r.adapter_kind == *kind;
            });
        const ManagedAdapterProfile* profile = profile_of(saved, user_key, instance.connection_id);
        if (profile) {
            if (live != connections.end() &&
                live_shows_profile(*live, *profile, instance, user_key, applied)) {
                snapshot.profiles.push_back(*live);
            } else {
                snapshot.profiles.push_back(
                    domain::config_dm::materialize_managed_profile(*profile, instance));
                add_pending(snapshot.pending_ids, instance.connection_id);
            }
        } else if (live != connections.end() &&
                   !saved.retired_ids.contains(instance.connection_id)) {
            snapshot.profiles.push_back(*live);
        }
    }
    snapshot.instances = saved.instances;
    domain::config_dm::normalize_product_loaders(snapshot.instances);
    snapshot.restart_required =
        !snapshot.pending_ids.empty() || saved.instances != running.adapter_instances;
    snapshot.revision = saved.revision;
    for (const auto kind : bc::loadable_adapter_kinds) {
        if (state::config_state::is_loadable_adapter_kind(resources, kind))
            snapshot.loadable_adapter_types.emplace_back(bc::tessaro_kind_name(kind));
    }
    return snapshot;
}

namespace {

namespace dto = dtos::broker_connection_dtos;
using domain::config_dm::adapter_management_error;
using dto::AdapterLifecycleRequest;
using dto::AdapterRuntimePhase;
using ozmira_shared::Err;
using StartupRequests = std::vector<AdapterLifecycleRequest>;

constexpr std::string_view kStartupLog =
    "ozmira_halvo::services::config_services::adapter_startup_service";

void log_startup_failure(const std::string& connection_id,
                         const ozmira_shared::error::ApiError& error) {
    lib::logging::log_fields(lib::logging::Level::Warn, kStartupLog, "Login adapter startup failed",
                             {{"connection_id", connection_id},
                              {"error_code", error.error_code},
                              {"error_key", error.error_key.value_or("")}});
}

struct StartupRun {
    platform::shell::AppHandle app;
    std::string session;
    std::optional<AdapterStartupProgressSink> sink;
    std::shared_ptr<LoginStartupProgressTracker> tracker;
};

// The load, then the connect under the load's adapter revision.
boost::asio::awaitable<ozmira_shared::Result<void>> load_then_connect(
    const StartupRun& run, const AdapterLifecycleRequest& request) {
    login_startup_progress_step(*run.tracker, run.sink, request.connection_id,
                                AdapterRuntimePhase::loading,
                                domain::broker_connection_dm::BrokerConnectionStatus::configured);
    auto loading = request_adapter_lifecycle(run.app, request, run.session);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return Err(std::move(loaded).error());
    if (!adapter_session_current(run.app, run.session))
        co_return Err(adapter_management_error("unauthenticated"));
    login_startup_progress_step(*run.tracker, run.sink, request.connection_id,
                                AdapterRuntimePhase::loaded,
                                domain::broker_connection_dm::BrokerConnectionStatus::connecting);
    auto connecting = connect_at_adapter_revision(run.app, run.session, request.connection_id,
                                                  loaded->adapter_revision);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return Err(std::move(connected).error());
    if (!adapter_session_current(run.app, run.session))
        co_return Err(adapter_management_error("unauthenticated"));
    co_return ozmira_shared::Ok;
}

boost::asio::awaitable<void> start_one_login_adapter(StartupRun run,
                                                     AdapterLifecycleRequest request) {
    if (!adapter_session_current(run.app, run.session)) co_return;
    auto attempt = load_then_connect(run, request);
    auto outcome = co_await std::move(attempt);
    if (adapter_session_current(run.app, run.session)) {
        const auto phase = run.app.state<state::config_state::RuntimeConfigState>()->value_for_key(
            request.connection_id);
        std::optional<domain::broker_connection_dm::BrokerConnectionStatus> status;
        if (auto record =
                run.app.state<state::broker_connection_state::BrokerConnectionState>()->get(
                    request.connection_id))
            status = record->status;
        login_startup_progress_step(*run.tracker, run.sink, request.connection_id, phase, status);
    }
    if (!outcome) log_startup_failure(request.connection_id, outcome.error());
}

boost::asio::awaitable<void> unload_one_login_adapter(StartupRun run,
                                                      AdapterLifecycleRequest request) {
    if (!adapter_session_current(run.app, run.session)) co_return;
    auto unloading = request_adapter_lifecycle(run.app, request, run.session);
    auto unloaded = co_await std::move(unloading);
    if (!unloaded) log_startup_failure(request.connection_id, unloaded.error());
}

using InstanceStep = boost::asio::awaitable<void> (*)(StartupRun, AdapterLifecycleRequest);

// One of the three lanes: takes the next request in list order until none is left.
// Every lane runs on a strand of its own, so the next index is taken atomically.
boost::asio::awaitable<void> startup_lane(StartupRun run, std::shared_ptr<StartupRequests> requests,
                                          std::shared_ptr<std::atomic<std::size_t>> next,
                                          InstanceStep step) {
    for (;;) {
        const std::size_t index = next->fetch_add(1);
        if (index >= requests->size()) co_return;
        auto running = step(run, (*requests)[index]);
        co_await std::move(running);
    }
}

// Runs `step` for every request, at most three at a time, and waits until all have ended. The
// lanes end with the caller: a start-up that is abandoned starts nothing more.
boost::asio::awaitable<void> run_three_at_a_time(const StartupRun& run,
                                                 const StartupRequests& requests,
                                                 InstanceStep step) {
    auto shared = std::make_shared<StartupRequests>(requests);
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    const auto executor = co_await boost::asio::this_coro::executor;
    struct Lanes {
        std::vector<ozmira_shared::async::TaskHandle<void>> tasks;
        ~Lanes() {
            for (auto& task : tasks) task.abort();
        }
    } lanes;
    const auto count = std::min(kLoginAdaptersAtOnce, requests.size());
    for (std::size_t i = 0; i < count; ++i)
        lanes.tasks.push_back(
            ozmira_shared::async::spawn(executor, startup_lane(run, shared, next, step)));
    for (auto& task : lanes.tasks) (void)co_await task.join();
}

}  // namespace

StartupRequests select_login_adapters(const dto::AdapterManagementSnapshot& snapshot) {
    StartupRequests selected;
    for (const auto& instance : snapshot.instances) {
        if (instance.load_on_login != true) continue;
        const auto& type = instance.adapter_type;
        if (type != "vkm" && type != "cqg" && type != "ctp") continue;
        selected.push_back({snapshot.revision, type, instance.connection_id, true});
    }
    return selected;
}

void login_startup_progress_step(
    LoginStartupProgressTracker& tracker, const std::optional<AdapterStartupProgressSink>& sink,
    std::string_view connection_id, AdapterRuntimePhase phase,
    std::optional<domain::broker_connection_dm::BrokerConnectionStatus> connection_status) {
    // The record goes out under the lock: instances started at once step on several threads,
    // and a copy sent after the lock was let go could reach the Login window behind a later one,
    // which would then show an instance's earlier state as its latest.
    std::lock_guard lock(tracker.mutex);
    for (auto& worker : tracker.progress.workers) {
        if (worker.connection_id != connection_id) continue;
        worker.phase = phase;
        worker.connection_status = connection_status;
        break;
    }
    if (sink && *sink) (*sink)(tracker.progress);
}

void report_startup_products_phase(LoginStartupProgressTracker& tracker,
                                   const StartupProductsUpdate& update,
                                   const std::optional<AdapterStartupProgressSink>& sink) {
    std::lock_guard lock(tracker.mutex);  // in order with the workers' steps
    tracker.progress.products_phase = update.phase;
    if (update.source) tracker.progress.product_source = update.source;
    if (sink && *sink) (*sink)(tracker.progress);
}

ozmira_shared::Result<std::string> serialize_application_startup_progress(
    const dtos::auth_dtos::ApplicationStartupProgress& progress) {
    auto text = ozmira_shared::codec::write_text(progress);
    if (!text) return Err(adapter_management_error("outcomeUnknown"));
    return std::move(*text);
}

boost::asio::awaitable<ozmira_shared::Result<LoginAdapterStartup>> start_login_adapters(
    platform::shell::AppHandle app, std::string session_identity,
    std::optional<AdapterStartupProgressSink> progress) {
    state::config_state::AdapterManagementRequest snapshot_request =
        state::config_state::AdapterSnapshotRequest{};
    auto snapshot = co_await submit_adapter_management_request(app, std::move(snapshot_request));
    if (!snapshot) co_return Err(std::move(snapshot).error());
    if (!adapter_session_current(app, session_identity))
        co_return Err(adapter_management_error("unauthenticated"));

    auto requests = select_login_adapters(*snapshot);
    auto tracker = std::make_shared<LoginStartupProgressTracker>();
    for (const auto& request : requests) {
        dtos::auth_dtos::ApplicationStartupWorker worker;
        worker.connection_id = request.connection_id;
        worker.display_name = request.connection_id;
        for (const auto& instance : snapshot->instances) {
            if (instance.connection_id != request.connection_id) continue;
            worker.display_name = instance.display_name;
            break;
        }
        worker.connection_status = domain::broker_connection_dm::BrokerConnectionStatus::configured;
        tracker->progress.workers.push_back(std::move(worker));
    }
    if (progress && *progress) (*progress)(tracker->progress);
    if (!adapter_session_current(app, session_identity))
        co_return Err(adapter_management_error("unauthenticated"));

    const StartupRun run{app, session_identity, std::move(progress), tracker};
    auto starting = run_three_at_a_time(run, requests, &start_one_login_adapter);
    co_await std::move(starting);
    if (!adapter_session_current(app, session_identity))
        co_return Err(adapter_management_error("unauthenticated"));
    co_return LoginAdapterStartup{std::move(requests), std::move(snapshot->instances),
                                  std::move(tracker)};
}

boost::asio::awaitable<void> rollback_login_adapters(platform::shell::AppHandle app,
                                                     std::string session_identity,
                                                     StartupRequests requests) {
    for (auto& request : requests) request.load = false;
    const StartupRun run{std::move(app), std::move(session_identity), std::nullopt,
                         std::make_shared<LoginStartupProgressTracker>()};
    auto unloading = run_three_at_a_time(run, requests, &unload_one_login_adapter);
    co_await std::move(unloading);
}

}  // namespace ozmira_halvo::services::config_services
