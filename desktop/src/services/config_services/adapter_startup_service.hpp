// The adapters a sign-in starts: the instances the user marked to load on login, each loaded and
// then connected, at most three at a time, with their progress reported to the Login window, and
// the rollback that unloads them again when the sign-in fails later. Also the base of every
// adapter management snapshot: the user's saved instances and connection records as the view
// shows them, and whether the saved configuration differs from the one the running program uses.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/config_state/packaged_resources_state.hpp"

namespace ozmira_halvo::services::config_services {

// From the saved record `saved`, for the user `user_key`:
// - `instances`: the saved instances with explicit product loaders; `revision`: the saved one.
// - `profiles`, in instance order, for each instance of type exactly "vkm", "cqg" or "ctp": with
//   the user's saved profile, its live record (the first of `connections` of its id and kind) when
//   that agrees with the profile on user name, readiness, environment (but for VKM) and credential
//   revision (the one `applied` holds, or none) and with the instance on display name and
//   endpoint; otherwise the record made from the profile, and the instance is pending. Without a
//   profile, the live record unless the instance is retired.
// - `pending_ids`, in the order first found: the instances the running configuration `running`
//   lacks or holds otherwise (or that were retired since `applied` was applied), and those whose
//   profile is not the one in use.
// - `restart_required`: pending ids, or a saved instance list other than the running one.
// - `loadable_adapter_types`: "vkm", "cqg", and "ctp" while its packaged files are verified.
// The live fields (`runtime_statuses`, `runtime_revision`, `cached_product_ids`) are left for the
// caller.
dtos::broker_connection_dtos::AdapterManagementSnapshot build_adapter_management_snapshot_base(
    const domain::config_dm::AdapterManagementFile& saved,
    const domain::config_dm::RuntimeConfig& running, const std::string& user_key,
    const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& connections,
    const std::optional<domain::config_dm::AdapterManagementFile>& applied,
    const state::config_state::PackagedResourcesState& resources);

// Where the start-up reports its progress: the login command's channel.
using AdapterStartupProgressSink =
    std::function<void(const dtos::auth_dtos::ApplicationStartupProgress&)>;

// How many instances a sign-in starts at once.
inline constexpr std::size_t kLoginAdaptersAtOnce = 3;

// The progress of one sign-in's start-up; its lock is held only to change one worker and copy
// the record, never while the record is sent.
struct LoginStartupProgressTracker {
    std::mutex mutex;
    dtos::auth_dtos::ApplicationStartupProgress progress;
};

// The instances a sign-in starts, in the snapshot's order: `load_on_login` true and the type
// exactly "vkm", "cqg" or "ctp"; each a load at the snapshot's revision.
std::vector<dtos::broker_connection_dtos::AdapterLifecycleRequest> select_login_adapters(
    const dtos::broker_connection_dtos::AdapterManagementSnapshot& snapshot);

// Sets `phase` and `connection_status` of the first worker of `connection_id` (byte for byte;
// none: nothing changes), then sends the whole record to `sink` when there is one. The sink is
// called under the tracker's lock, so records reach it in the order they were made; it must not
// step the same tracker.
void login_startup_progress_step(
    LoginStartupProgressTracker& tracker, const std::optional<AdapterStartupProgressSink>& sink,
    std::string_view connection_id, dtos::broker_connection_dtos::AdapterRuntimePhase phase,
    std::optional<domain::broker_connection_dm::BrokerConnectionStatus> connection_status);

// What the products stage tells the Login window: `products_phase` always; `product_source` only
// when a source is given.
struct StartupProductsUpdate {
    dtos::auth_dtos::ApplicationStartupProductsPhase phase =
        dtos::auth_dtos::ApplicationStartupProductsPhase::loading;
    std::optional<std::string> source;
};

// Applies `update` and sends a copy of the whole record to `sink` when there is one, as
// `login_startup_progress_step` does for a worker.
void report_startup_products_phase(LoginStartupProgressTracker& tracker,
                                   const StartupProductsUpdate& update,
                                   const std::optional<AdapterStartupProgressSink>& sink);

// The JSON text of one progress record (its keys in declaration order, the product phase and
// source left out while absent).
ozmira_shared::Result<std::string> serialize_application_startup_progress(
    const dtos::auth_dtos::ApplicationStartupProgress& progress);

// The sign-in's adapters under `session_identity`: a snapshot (its error ends it, nothing
// started); the session current ("AM0001.unauthenticated"); the selection, reported once with
// every worker "unloaded" and "configured"; the session again; then each selected instance, at
// most three at a time, the next in list order as soon as one ends: while the session holds, its
// load ("loading"/"configured" first), then ("loaded"/"connecting") its connect under the load's
// adapter revision, then its stored phase and record status; a failure is the WARN "Login adapter
// startup failed" and goes no further. An instance that begins after the session ended is skipped
// silently. The session once more at the end. The selection, for the rollback, with the snapshot's
// instances and the progress record, which the products stage goes on reporting into.
struct LoginAdapterStartup {
    std::vector<dtos::broker_connection_dtos::AdapterLifecycleRequest> requests;
    std::vector<domain::config_dm::AdapterInstanceConfig> instances;
    std::shared_ptr<LoginStartupProgressTracker> progress;
};
boost::asio::awaitable<ozmira_shared::Result<LoginAdapterStartup>> start_login_adapters(
    platform::shell::AppHandle app, std::string session_identity,
    std::optional<AdapterStartupProgressSink> progress);

// Unloads every instance `start_login_adapters` answered, at most three at a time while the
// session holds; a failure is logged as in the start-up. Nothing is reported.
boost::asio::awaitable<void> rollback_login_adapters(
    platform::shell::AppHandle app, std::string session_identity,
    std::vector<dtos::broker_connection_dtos::AdapterLifecycleRequest> requests);

}  // namespace ozmira_halvo::services::config_services
