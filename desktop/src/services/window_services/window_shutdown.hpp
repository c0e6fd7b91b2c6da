// The graceful shut-down: the ordered teardown that runs when the user's windows go away, for an
// application exit (Main's close confirmed) and for a logout (Main replaced by Login). In one pass,
// each step awaiting the one before:
//   1-3. the broker workers stopped (an exit claims the terminal exit first; a logout only while
//        its run is current, with Main disabled), then, for an exit, the local NATS server;
//   4.   the settings written through the settings commit queue;
//   5.   the active workspace's window list ("workspace.json"), on the blocking pool;
//   6.   the window caches (dock layouts, panel state, window shells, linked window groups), each
//        through the slot its cache fills (an empty slot is skipped without a word);
//   7-8. every other window except Login asked to close, then destroyed when it does not go;
//   9-10. the last pauses and the completion line.
// A step's failure is logged and the next one runs; a logout ends early only when its worker step
// is not clean (nothing is persisted or closed: the logout stays pending) or a window survives its
// destroy request.
//
// `run_logout_handoff` runs the sequence under the hand-off's 10-second deadline and then ends
// the program (exit) or reports where the logout stands (logout).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/window_services/window_manager.hpp"

namespace ozmira_halvo::services::window_services {

// The window caches' writes, filled in by their caches at start-up; a slot left empty is skipped.
// A write gets the labels of the windows open when the shut-down began and must not wait for the
// shell's main thread: the exit sequence runs it while holding that thread. Blocking.
class WindowStatePersists {
public:
    enum class Cache : std::uint8_t { dockview, panel_state, window_shell, linked_window_state };
    using Persist = std::function<ozmira_shared::Result<void>(
        const platform::shell::AppHandle&, const std::vector<std::string>& open_windows)>;
    // Starts the clean-up of a closed window's cached panel state (a task of its own).
    using WindowCleanup =
        std::function<void(const platform::shell::AppHandle&, const std::string& label)>;

    void set_persist(Cache cache, Persist persist);
    Persist persist(Cache cache) const;
    void set_panel_snapshots_for_window(WindowCleanup cleanup);
    WindowCleanup panel_snapshots_for_window() const;

    // Whether an exit's hand-off has written the settings, the window list and the caches, so
    // that the exit sequence does not write them a second time (and not from a later state).
    void mark_written_by_handoff();
    bool written_by_handoff() const;

private:
    mutable std::mutex mutex_;
    Persist persists_[4];
    WindowCleanup panel_snapshots_;
    bool written_by_handoff_ = false;
};

// The session's end in a logout: the logged-out user's broker runtime cleaned up, the application
// session ended and the lifecycle moved to LogoutHandover for `token`. True when that happened;
// false when the logout of `token` is no longer current. Filled by the session's start-up; while
// it is empty a logout only moves the lifecycle to its hand-over.
class LogoutSessionHandoff {
public:
    using Finish = std::function<boost::asio::awaitable<bool>(platform::shell::AppHandle,
                                                              std::uint64_t token)>;
    void set_finish_logout_handoff(Finish finish);
    Finish finish_logout_handoff() const;

private:
    mutable std::mutex mutex_;
    Finish finish_;
};

// The steps that stop the runtime, replaceable so the sequence can be driven through outcomes a
// real worker or server cannot be made to give; the defaults are the program's own.
struct ShutdownRuntimeSteps {
    using WorkerStep =
        std::function<boost::asio::awaitable<application_services::TerminalWorkerCleanup>(
            platform::shell::AppHandle)>;
    using NatsStep =
        std::function<boost::asio::awaitable<application_services::TerminalNatsCleanup>(
            platform::shell::AppHandle)>;
    // Claims the terminal exit, then stops every worker (terminal mode).
    WorkerStep stop_workers_for_exit;
    // Stops every worker in non-terminal mode (the logout's run already started).
    WorkerStep stop_workers_for_logout;
    // Claims the terminal exit, then stops the local NATS server.
    NatsStep stop_nats_for_exit;

    static ShutdownRuntimeSteps program();
};

struct GracefulShutdownRequest {
    // The window whose close started the sequence; never closed by it.
    std::string closing_label;
    std::chrono::milliseconds close_wait = kHandoffCloseWait;
    // False: no worker and no server step.
    bool stop_runtime = true;
    bool is_logout = false;
    // Always present for a logout.
    std::optional<std::uint64_t> logout_token;
};

// Never fails: every step's failure is logged. An exit always ends Completed.
boost::asio::awaitable<ShutdownOutcome> graceful_shutdown(
    platform::shell::AppHandle app, GracefulShutdownRequest request,
    ShutdownRuntimeSteps steps = ShutdownRuntimeSteps::program());

// True when no window has the label any more within `wait` (checked every 10 ms, the runtime's
// clock).
boost::asio::awaitable<bool> wait_until_window_closed(platform::shell::AppHandle app,
                                                      std::string label,
                                                      std::chrono::milliseconds wait);

// Writes the active workspace's window list and logs the result. Blocking.
void persist_workspace_on_shutdown(const platform::shell::AppHandle& app);

// Steps 4 to 6 as one blocking sequence, for the exit sequence of the program (on the shell's main
// thread, which it may therefore ask directly): the window list's records taken from the windows
// first, then the writes on the blocking pool, all of it within `limit`; past it the rest is
// logged as skipped (the writes already handed on finish by themselves).
void persist_window_state_on_exit(const platform::shell::AppHandle& app,
                                  std::chrono::milliseconds limit);

// The hand-off task of a Main close: the graceful shut-down within `deadline` (TimedOut past
// it), its outcome logged; for an exit, then the request to end the program with 0 whatever the
// outcome. In logout mode it takes the logout's token first (none: the task is stale and ends),
// and after a completed shut-down closes Main (destroying it when it lingers past the first of two
// 500 ms waits), ends the session within what is left of the same deadline, and opens Login. A
// logout that cannot complete once the workers are stopped ends the program through
// `logout_restore_failure`; one that is no longer current ends quietly at the next check.
boost::asio::awaitable<void> run_logout_handoff(
    platform::shell::AppHandle app, std::string closing_label,
    std::chrono::milliseconds deadline = kHandoffDeadline,
    std::chrono::milliseconds close_wait = kHandoffCloseWait, bool stop_runtime = true,
    bool is_logout = false, ShutdownRuntimeSteps steps = ShutdownRuntimeSteps::program());

// Each wait for Main to go during a logout.
inline constexpr std::chrono::milliseconds kLogoutMainCloseWait{500};

}  // namespace ozmira_halvo::services::window_services
