/*
 * Runs the start-up steps one after another on the calling thread and ends at the first fatal
 * failure, returning that step's error unchanged. The steps share data through the app handle: one
 * stores an object with manage, a later one fetches it by type with state, which is why their
 * order cannot be changed freely. Steps that return nothing to test, such as the NATS connection,
 * cannot stop the sequence.
 */
#include "bootstrap/app_bootstrap.hpp"

#include "adapters/worker_supervisor.hpp"
#include "bootstrap/nats_server.hpp"
#include "bootstrap/register_state.hpp"
#include "infra/process/broker_worker_process.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/adapter_services/worker_resources.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/broker_services/worker_connection_loss.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "services/trading_account_services/account_summary_service.hpp"
#include "services/window_services/window_manager.hpp"

namespace ozmira_halvo::bootstrap {
namespace nats_client = ozmira_shared::nats::nats_client;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using platform::shell::AppHandle;

namespace {

constexpr std::string_view kAppBootstrapLog = "ozmira_halvo::bootstrap::app_bootstrap";
// The window step logs under its own target, so its lines can be filtered apart from the rest of
// the sequence.
constexpr std::string_view kWindowsTarget = "ozmira_halvo::bootstrap::build_windows";

// The connection's socket is read on the program's runtime: an event reaches its handler where
// it was read, with no hand-over from the library's reader and delivery threads.
void connect_nats(const AppHandle& app) {
    // Relies on the access record being managed already, so prepare_embedded_nats has to run
    // first.
    auto access = app.state<EmbeddedNatsAccess>();
    // A copy: setting the event loop below leaves the managed access record unchanged.
    auto settings = access->client_settings;
    settings.event_loop = app.runtime().executor();
    // Blocks the start-up thread until the attempt has ended. The result has two layers: the outer
    // one tells whether the task ran to its end, the inner one whether the connection was made.
    auto connected =
        app.runtime().block_on(nats_client::NatsConnectionManager::ensure_connected(settings));
    std::shared_ptr<nats_client::NatsConnectionManager> manager;
    if (connected && *connected) {
        manager = std::move(**connected);
    } else {
        const std::string reason = connected
                                       ? ozmira_shared::error::to_display_string(connected->error())
                                       : "the connection task failed: " + connected.error().detail;
        OZ_LOG_WARN(kAppBootstrapLog,
                    "[NATS] Initial connection to embedded server failed: {}. Operating in "
                    "disconnected mode.",
                    reason);
        // Receives the same settings, event loop included, so both branches leave a manager to be
        // registered and later code need not tell a missing one apart.
        manager = nats_client::NatsConnectionManager::new_disconnected(settings);
    }
    app.manage(std::move(manager));
}

}  // namespace

ozmira_shared::Result<void> app_bootstrap(const AppHandle& app, const BootstrapOptions& options) {
    OZ_LOG_INFO(kAppBootstrapLog, "🚀 [bootstrap] Starting app bootstrap sequence...");

    if (auto started = prepare_embedded_nats(app, options.settings.nats); !started) return started;
    connect_nats(app);
    if (auto registered = register_state(app); !registered) return registered;
    if (auto hydrated = hydrate_repo(app, options.loaders); !hydrated) return hydrated;

    // Fetches its queue from the managed state, so it has to stay after register_state.
    services::marketdata_services::start_greeks_work_queue(
        app.state<services::marketdata_services::GreeksWorkQueueState>(), app);
    register_worker_supervisors(app);
    // A server that dies takes every connection over it down with it, and is started again.
    watch_embedded_nats(app);
    services::trading_account_services::spawn_account_summary_collect_task(app);
    app.manage(services::monitor_services::new_monitor_service_queue(app));
    // Needs the supervisors registered above. No result is tested here, so start-up goes on to the
    // window whatever the check finds.
    services::adapter_services::verify_packaged_worker_resources(
        app, infra::process::worker_program_folders(app.resource_dir()));

    // Last, so that the window's page meets an app whose state and supervisors are already
    // registered.
    if (auto built = build_windows(app, options.settings.window_ready_fallback); !built)
        return built;
    OZ_LOG_INFO(kAppBootstrapLog, "✅ [bootstrap] App bootstrap completed successfully.");
    return Ok;
}

void register_worker_supervisors(const AppHandle& app) {
    auto supervisor = std::make_shared<infra::adapters::BrokerWorkerSupervisor>(
        infra::adapters::BrokerWorkerSupervisorOptions{
            infra::process::worker_program_folders(app.resource_dir())});
    // A worker that dies takes its connection down with it.
    services::broker_services::watch_worker_exits(app, *supervisor);
    // Only moved once the exit watch is set: the move leaves the local pointer null, and
    // dereferencing it afterwards would be undefined.
    app.manage(std::move(supervisor));
    app.manage(std::make_shared<services::broker_services::TessaroRuntimeSupervisor>());
}

ozmira_shared::Result<void> build_windows(const AppHandle& app,
                                          std::chrono::milliseconds ready_fallback) {
    OZ_LOG_INFO(kWindowsTarget, "🪟 [bootstrap] Building initial windows...");
    if (auto opened = services::window_services::open_app_window(app, std::nullopt, "login",
                                                                 "/login", std::nullopt);
        !opened)
        return opened;
    // Reached only when the window was opened, and uses the same "login" as the call above; the
    // two must be changed together. With the default settings the fallback is 3000 ms.
    services::window_services::spawn_window_operation(app, "login", ready_fallback);
    OZ_LOG_INFO(kWindowsTarget, "✅ [bootstrap] Initial windows created.");
    return Ok;
}

}  // namespace ozmira_halvo::bootstrap
