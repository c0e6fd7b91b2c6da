#include "api/general_api/update_install_api.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/logging_flush.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_tasks.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "services/window_services/window_market_data_cleanup.hpp"
#include "services/window_services/window_shell_manager.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/app_runtime.hpp"

namespace ozmira_halvo::api::general_api {
namespace async = ozmira_shared::async;
using lib::logging::debug_list;
using lib::logging::Level;
using lib::logging::log_fields;
using platform::shell::AppHandle;
using services::application_services::TerminalNatsCleanup;
using services::application_services::TerminalWorkerCleanup;
using services::window_services::ShutdownRuntimeSteps;

namespace {

constexpr std::string_view kInstallMark = "[UpdaterInstall] ";
// Enough for the writer to hand a few lines to the output, short beside any deadline here.
constexpr std::chrono::milliseconds kInstallExitLogFlush{200};

// Set by the first of the restart fallback's two timers to pass.
std::atomic<bool> g_fallback_fired{false};

// The restart's fallback: one ERROR line, the shell asked to exit with 0 (when it is given, that
// is, while the runtime runs), the log written out, then the process ended with 0 without waiting
// for the shell, a lock, a task or a file. Of its two callers only the first gets past the flag;
// the other returns.
void end_process_by_fallback(platform::shell::Shell* shell) noexcept;

// "[UpdaterInstall] <step>" with the field `step`.
void install_line(Level level, std::string_view step) {
    std::string message(kInstallMark);
    message += step;
    log_fields(level, kReleaseServiceLog, message, {{"step", std::string(step)}});
}

void end_process_by_fallback(platform::shell::Shell* shell) noexcept {
    if (g_fallback_fired.exchange(true)) return;
    install_line(Level::Error, "forced exit fallback triggered");
    if (shell) shell->exit(0);
    (void)ozmira_shared::utils::logging::flush_logging(kInstallExitLogFlush);
    std::_Exit(0);
}

std::string install_optional_text(const std::optional<std::string>& text) {
    std::string out;
    ozmira_shared::utils::text::append_debug_optional(out, text);
    return out;
}

// Whether the worker stage lets the stop go on.
bool install_workers_stopped(const TerminalWorkerCleanup& cleanup) {
    return std::visit(
        [](const auto& result) -> bool {
            using R = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<R, TerminalWorkerCleanup::Deferred>) {
                return false;
            } else if constexpr (std::is_same_v<R, TerminalWorkerCleanup::NoSupervisor>) {
                return true;
            } else if constexpr (std::is_same_v<R, TerminalWorkerCleanup::TaskFailed>) {
                log_fields(Level::Error, kReleaseServiceLog,
                           "[Release] Broker-worker shutdown task failed before update "
                           "installation.",
                           {{"error", result.error}});
                return false;
            } else {
                const auto& report = result.summary;
                if (report.unresolved_workers.empty() && !report.coordinator_error) return true;
                log_fields(
                    Level::Error, kReleaseServiceLog,
                    "[Release] Broker-worker shutdown did not complete before update "
                    "installation.",
                    {{"stopped_workers", debug_list(report.stopped_workers)},
                     {"unresolved_workers",
                      debug_list(infra::adapters::describe_unresolved_workers(report))},
                     {"coordinator_error", install_optional_text(report.coordinator_error)}});
                return false;
            }
        },
        cleanup.value);
}

// Whether the server stage lets the stop go on.
bool install_nats_stopped(const TerminalNatsCleanup& cleanup) {
    if (std::holds_alternative<TerminalNatsCleanup::Deferred>(cleanup.value)) return false;
    if (const auto* failed = std::get_if<TerminalNatsCleanup::Failed>(&cleanup.value)) {
        log_fields(Level::Error, kReleaseServiceLog,
                   "[Release] Failed to stop embedded NATS server.", {{"error", failed->error}});
        return false;
    }
    const auto& done = std::get<TerminalNatsCleanup::Done>(cleanup.value);
    if (!done.outcome || done.outcome->ended()) return true;
    log_fields(Level::Error, kReleaseServiceLog,
               "[Release] Embedded NATS server did not stop cleanly.",
               {{"outcome", done.outcome->debug_string()}});
    return false;
}

// Each open window's market data given back, one window after the other; a window the registry
// has no generation for is left alone. Nothing here fails the stop.
boost::asio::awaitable<void> release_install_windows(AppHandle app) {
    auto labels = co_await platform::shell::shell_tasks::window_labels(app.shell());
    if (!labels) co_return;
    auto registry = app.try_state<state::AppRuntime>();
    if (!registry) co_return;
    auto slot = app.try_state<services::window_services::WindowMarketDataCleanup>();
    auto cleanup =
        slot ? slot->cleanup() : services::window_services::WindowMarketDataCleanup::Cleanup{};
    for (const auto& label : *labels) {
        const auto generation = registry->mark_window_closing(label);
        if (!generation) continue;
        if (cleanup) {
            (void)co_await cleanup(app, label, *generation);
        } else {
            // No market-data service runs: only the registry entry is left to go.
            (void)registry->clear_window(label, *generation);
        }
    }
}

}  // namespace

boost::asio::awaitable<bool> run_update_install_shutdown(AppHandle app,
                                                         std::chrono::milliseconds settle,
                                                         ShutdownRuntimeSteps steps) {
    if (!install_workers_stopped(co_await steps.stop_workers_for_exit(app))) co_return false;
    if (!install_nats_stopped(co_await steps.stop_nats_for_exit(app))) co_return false;
    if (auto greeks = app.try_state<services::marketdata_services::GreeksWorkQueueState>())
        greeks->greeks_work_queue_stop();
    co_await release_install_windows(app);
    co_await async::sleep_for(settle);
    co_return true;
}

boost::asio::awaitable<ozmira_shared::Result<void>> flush_before_update_install(
    AppHandle app, std::chrono::milliseconds settle) {
    namespace window_services = services::window_services;
    if (auto written = co_await services::settings_services::run_settings_commit_queued(app);
        !written)
        co_return written;
    // The window list asks the shell for each window's geometry: off the runtime's threads. The
    // job is named before it is awaited: g++ 12 destroys a capturing lambda made inside a
    // `co_await` expression twice (docs/async.md), which here gave back one reference to the
    // program's core too many on every install.
    auto persist_window_list = [app] { return window_services::persist_active_workspace(app); };
    auto window_list = co_await async::spawn_blocking(std::move(persist_window_list));
    if (!window_list)
        co_return ozmira_shared::Err(
            ozmira_shared::error::api_error_with_detail("PV0003", window_list.error().detail));
    if (!*window_list) co_return std::move(*window_list);
    const auto writes = app.state<window_services::WorkspaceFlushWrites>();
    if (auto written = co_await writes->dockview(app); !written) co_return written;
    if (auto written = co_await writes->panel_state(app); !written) co_return written;
    if (auto written = co_await window_services::WindowShellManager::persist(app); !written)
        co_return written;
    const auto linked = app.state<window_services::LinkedWindowStateManager>();
    if (auto written = co_await linked->persist(app); !written) co_return written;
    co_await async::sleep_for(settle);
    co_return ozmira_shared::Result<void>{};
}

void force_exit_after_install_failure() noexcept {
    install_line(Level::Error, "process exit requested");
    install_line(Level::Error, "forced exit fallback triggered");
    (void)ozmira_shared::utils::logging::flush_logging(kInstallExitLogFlush);
    std::_Exit(0);
}

boost::asio::awaitable<ozmira_shared::Result<void>> prepare_update_install(AppHandle app) {
    co_return co_await prepare_update_install_with(std::move(app), UpdateInstallTimings{},
                                                   ShutdownRuntimeSteps::program());
}

boost::asio::awaitable<ozmira_shared::Result<void>> prepare_update_install_with(
    AppHandle app, UpdateInstallTimings timings, ShutdownRuntimeSteps steps) {
    install_line(Level::Info, "update confirm clicked");
    install_line(Level::Info, "install started");

    install_line(Level::Info, "backend shutdown started");
    auto stopped = co_await async::timeout(
        timings.backend_shutdown_timeout,
        run_update_install_shutdown(app, timings.settle_delay, std::move(steps)));
    if (!stopped) {
        install_line(Level::Error, "backend shutdown timeout");
        force_exit_after_install_failure();
    }
    if (!*stopped) force_exit_after_install_failure();
    install_line(Level::Info, "backend shutdown completed");

    install_line(Level::Info, "persistence flush started");
    auto flushed = co_await async::timeout(timings.persistence_flush_timeout,
                                           flush_before_update_install(app, timings.settle_delay));
    if (!flushed) {
        install_line(Level::Error, "persistence flush timeout");
        force_exit_after_install_failure();
    }
    if (!*flushed) force_exit_after_install_failure();
    install_line(Level::Info, "persistence flush completed");
    co_return ozmira_shared::Result<void>{};
}

boost::asio::awaitable<bool> request_update_restart_step(AppHandle app, std::string label) {
    auto& shell = app.shell();
    const bool kept = label == "main" || label == "login";
    // Posted, not awaited: the loop carries both out after this returns, and a refusal changes
    // nothing (the close still goes when the hide was refused).
    auto posted = shell.try_post([&shell, label = std::move(label), kept] {
        (void)shell.hide(label);
        if (!kept) (void)shell.close(label);
    });
    co_return static_cast<bool>(posted);
}

boost::asio::awaitable<ozmira_shared::Result<void>> request_update_restart(AppHandle app) {
    co_return co_await request_update_restart_with(std::move(app), UpdateInstallTimings{});
}

boost::asio::awaitable<ozmira_shared::Result<void>> request_update_restart_with(
    AppHandle app, UpdateInstallTimings timings) {
    install_line(Level::Info, "updater install/restart requested");
    install_line(Level::Info, "close all windows requested");
    auto listed = co_await platform::shell::shell_tasks::window_labels(app.shell());
    std::vector<std::string> labels = listed ? std::move(*listed) : std::vector<std::string>{};
    if (auto registry = app.try_state<state::AppRuntime>()) {
        for (const auto& label : labels) {
            registry->revoke_close(label);
            registry->note_closing_window(label);
        }
    }
    bool failed = !listed;
    for (auto& label : labels) {
        auto step = co_await async::timeout(timings.window_close_timeout,
                                            request_update_restart_step(app, std::move(label)));
        if (!step || !*step) failed = true;
    }
    co_await async::sleep_for(timings.settle_delay);
    if (failed)
        install_line(Level::Warn, "close all windows failed");
    else
        install_line(Level::Info, "close all windows completed");
    app.runtime().spawn(updater_forced_exit_task(app, timings.forced_exit_delay)).detach();
    install_line(Level::Info, "process exit requested");
    app.shell().restart();
    co_return ozmira_shared::Result<void>{};
}

boost::asio::awaitable<void> updater_forced_exit_task(AppHandle app,
                                                      std::chrono::milliseconds delay) {
    // The same end at the same moment from a thread of its own. This task goes with the runtime:
    // the event loop's end shuts the runtime down before the program starts anew, and nothing
    // else bounds what the teardown does after that (a task that does not unwind, a blocking job,
    // a destructor that waits). The thread holds nothing the teardown destroys.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    std::thread([deadline] {
        std::this_thread::sleep_until(deadline);
        end_process_by_fallback(nullptr);
    }).detach();
    co_await async::sleep_for(delay);
    end_process_by_fallback(&app.shell());
}

boost::asio::awaitable<void> rollback_delayed_exit_task(AppHandle app,
                                                        std::chrono::milliseconds delay) {
    co_await async::sleep_for(delay);
    app.shell().exit(0);
}

}  // namespace ozmira_halvo::api::general_api
