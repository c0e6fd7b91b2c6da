// The program's side of an update install: before the installer runs, `prepare_update_install`
// takes the back end down in order; after it, `request_update_restart` puts the windows away and
// has the shell start the program anew.
//
//   prepare_update_install   the terminal exit claimed; workers, local NATS server, Greeks queue
//                            stopped and every window's market data given back (10 s); then the
//                            settings, window list, dock layouts, panel state, window shells and
//                            linked windows written (4 s). Success, or the process ends with 0
//                            and the page gets no answer: there is no way back from a half-stopped
//                            back end.
//   request_update_restart   every window hidden and all but "main" and "login" closed, an 8 s
//                            fallback that ends the process, then the shell's restart.
//   rollback_delayed_exit_task  the shell asked to exit 3 s later (after a rollback download).
//
// Every line logs under the release service's target; the install's lines begin "[UpdaterInstall]"
// and carry `step`, the text after that mark.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/window_services/window_shutdown.hpp"

namespace ozmira_halvo::api::general_api {

inline constexpr std::string_view kReleaseServiceLog =
    "ozmira_halvo::services::general_services::release_service";

// Fixed for every install; built afresh by each of the two commands.
struct UpdateInstallTimings {
    std::chrono::milliseconds backend_shutdown_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds persistence_flush_timeout{std::chrono::seconds(4)};
    std::chrono::milliseconds forced_exit_delay{std::chrono::seconds(8)};
    std::chrono::milliseconds window_close_timeout{400};
    std::chrono::milliseconds settle_delay{150};
};

inline constexpr std::chrono::seconds kRollbackExitDelay{3};

// The command: answers only after both steps; any failure or passed deadline ends the process
// (`force_exit_after_install_failure`). `steps` stops the workers and the server (the program's
// own unless a test drives outcomes a real worker cannot give); `timings` likewise.
boost::asio::awaitable<ozmira_shared::Result<void>> prepare_update_install(
    platform::shell::AppHandle app);
boost::asio::awaitable<ozmira_shared::Result<void>> prepare_update_install_with(
    platform::shell::AppHandle app, UpdateInstallTimings timings,
    services::window_services::ShutdownRuntimeSteps steps);

// The back-end stop: workers, then the server (each through a terminal exit claim), the Greeks
// queue when registered, each open window's market data; then `settle`. False on the first
// failure, whose own ERROR line (where it has one) is already logged.
boost::asio::awaitable<bool> run_update_install_shutdown(
    platform::shell::AppHandle app, std::chrono::milliseconds settle,
    services::window_services::ShutdownRuntimeSteps steps);

// The six writes in order; the first error ends it and is answered. Then `settle`.
boost::asio::awaitable<ozmira_shared::Result<void>> flush_before_update_install(
    platform::shell::AppHandle app, std::chrono::milliseconds settle);

// The two exit lines, the log written out (at most 200 ms), then exit code 0 at once: no shell
// call, no destructor. Workers still alive end with their parent (their parent-death signal).
[[noreturn]] void force_exit_after_install_failure() noexcept;

// The command: always answers success.
boost::asio::awaitable<ozmira_shared::Result<void>> request_update_restart(
    platform::shell::AppHandle app);
boost::asio::awaitable<ozmira_shared::Result<void>> request_update_restart_with(
    platform::shell::AppHandle app, UpdateInstallTimings timings);

// One window's close step, posted to the shell's loop: hide, then close unless the label is
// exactly "main" or "login"; the shell's refusals are ignored. False only when the loop no longer
// takes jobs.
boost::asio::awaitable<bool> request_update_restart_step(platform::shell::AppHandle app,
                                                         std::string label);

// Detached: after `delay`, one ERROR line, the shell asked to exit with 0, then the process ended
// with 0 without waiting for it. The same deadline is kept by a thread of its own, which the
// runtime's end does not take with it: once the event loop has ended for the restart, the
// teardown that follows cannot hold the old process past the delay either.
boost::asio::awaitable<void> updater_forced_exit_task(platform::shell::AppHandle app,
                                                      std::chrono::milliseconds delay);

// Detached: after `delay` (3 s in the program), the shell asked to exit with 0. No line.
boost::asio::awaitable<void> rollback_delayed_exit_task(
    platform::shell::AppHandle app, std::chrono::milliseconds delay = kRollbackExitDelay);

}  // namespace ozmira_halvo::api::general_api
