/*
 * Starts the local NATS server, shares it and its access data as managed state, and brings it back
 * when it ends by itself. `prepare_embedded_nats` must run before `watch_embedded_nats`, which
 * looks the server up in the managed state and does nothing if it finds none. From then on each
 * reported exit goes to one handler, which has the lost connections dealt with and then restarts
 * the server or asks the shell to exit.
 */
#include "bootstrap/nats_server.hpp"

#include <deque>
#include <mutex>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell.hpp"
#include "services/broker_services/worker_connection_loss.hpp"

namespace ozmira_halvo::bootstrap {
namespace nats_server = ozmira_halvo::infra::nats_server;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

constexpr std::string_view kNatsWatchLog = "ozmira_halvo::bootstrap::nats_server";

// The ends of the server within the restart window, oldest first.
struct NatsRestartHistory {
    std::mutex mutex;
    std::deque<std::chrono::steady_clock::time_point> ends;

    // Records an end now; false when it is one too many for the window.
    bool admit_restart() {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        while (!ends.empty() && now - ends.front() > kNatsRestartWindow) ends.pop_front();
        ends.push_back(now);
        // Ends at 0, 10 and 20 s give sizes 1, 2 and 3 and are admitted; one at 30 s makes 4 and
        // is refused. Had the fourth come at 65 s, the end at 0 s would have been dropped first,
        // leaving 3.
        return static_cast<int>(ends.size()) <= kNatsRestartLimit;
    }
};

void on_embedded_nats_exit(const platform::shell::AppHandle& app, NatsRestartHistory& history,
                           const nats_server::NatsServerExit& exit) {
    // Stands before the `stopping()` check, so connections are handled as lost even when the exit
    // belongs to a wanted stop.
    services::broker_services::handle_message_server_loss(app, exit.status);
    auto server = app.try_state<nats_server::EmbeddedNatsServer>();
    if (!server || server->stopping()) return;
    std::string failure;
    if (!history.admit_restart()) {
        failure = "it ended " + std::to_string(kNatsRestartLimit + 1) + " times within " +
                  std::to_string(kNatsRestartWindow.count()) + " s";
    } else if (auto restarted = nats_server::restart_embedded_nats_server(*server); !restarted) {
        if (server->stopping()) return;  // the program is ending anyway
        failure = ozmira_shared::error::to_display_string(restarted.error());
    } else {
        OZ_LOG_INFO(kNatsWatchLog,
                    "[NATS] Embedded nats-server restarted with this run's secret (pid {}); the "
                    "workers reconnect to it.",
                    server->pid().value_or(0));
        return;
    }
    OZ_LOG_ERROR(kNatsWatchLog,
                 "[NATS] The embedded nats-server cannot be started again ({}); the program "
                 "exits.",
                 failure);
    app.shell().exit(1);
}

}  // namespace

ozmira_shared::Result<void> prepare_embedded_nats(
    const platform::shell::AppHandle& app, const nats_server::NatsServerStartOptions& options) {
    auto start = options;
    // A folder the caller has set wins over the application's own.
    if (!start.resource_folder) start.resource_folder = app.resource_dir();
    auto prepared = nats_server::prepare_embedded_nats(app.app_data_dir(), std::move(start));
    if (!prepared) return Err(std::move(prepared).error());
    app.manage(std::shared_ptr<nats_server::EmbeddedNatsServer>(std::move(prepared->server)));
    // Reached only after a successful preparation, so a failure registers neither object. The
    // secret and the settings are moved out of `prepared` here.
    app.manage(std::make_shared<EmbeddedNatsAccess>(EmbeddedNatsAccess{
        prepared->client_url, std::move(prepared->secret), std::move(prepared->client_settings)}));
    return Ok;
}

void watch_embedded_nats(const platform::shell::AppHandle& app) {
    auto server = app.try_state<nats_server::EmbeddedNatsServer>();
    if (!server) return;
    // The handler holds the application weakly: the server is part of it.
    std::weak_ptr<platform::shell::AppCore> core = app.core();
    // Shared, so that copies of the handler count ends in one history.
    auto history = std::make_shared<NatsRestartHistory>();
    server->watch_exits([core, history](const nats_server::NatsServerExit& exit) {
        if (auto live = core.lock())
            on_embedded_nats_exit(platform::shell::AppHandle(std::move(live)), *history, exit);
    });
}

}  // namespace ozmira_halvo::bootstrap
