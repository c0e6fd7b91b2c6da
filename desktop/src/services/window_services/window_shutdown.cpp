/*
 * Takes the session down in a fixed order when the main window closes, for a process exit or a
 * logout. run_logout_handoff sets one deadline, runs graceful_shutdown under it and acts on the
 * outcome: an exit goes ahead whatever it was, while a logout reaches complete_logout only from
 * Completed and otherwise fail_logout. The logout's token is checked again after the shut-down,
 * since a quit can take over meanwhile. persist_window_state_on_exit writes the same state from
 * the main thread without closing windows. WindowStatePersists supplies the cache writers and
 * LogoutSessionHandoff the session step.
 */
#include "services/window_services/window_shutdown.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "infra/nats_server/nats_server.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_tasks.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/workspace_manager.hpp"

namespace ozmira_halvo::services::window_services {
namespace async = ozmira_shared::async;
namespace shell_tasks = platform::shell::shell_tasks;
using application_services::AppLifecycleCoordinator;
using application_services::TerminalNatsCleanup;
using application_services::TerminalWorkerCleanup;
using lib::logging::debug_list;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::error::to_debug_string;
using platform::shell::AppHandle;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kWindowShutdownLog =
    "ozmira_halvo::services::window_services::window_manager";

constexpr std::chrono::milliseconds kShutdownClosePoll{10};
// The three pauses add 300 ms to a shut-down that completes: 150 before the windows are closed,
// 100 after them and 50 before the return. They count against the caller's deadline.
constexpr std::chrono::milliseconds kShutdownBeforeWindowPhase{150};
constexpr std::chrono::milliseconds kShutdownAfterWindowPhase{100};
constexpr std::chrono::milliseconds kShutdownBeforeReturn{50};

std::string shutdown_optional_text(const std::optional<std::string>& text) {
    std::string out;
    ozmira_shared::utils::text::append_debug_optional(out, text);
    return out;
}

// Logs the worker step's result; whether it was clean.
bool worker_step_clean(const TerminalWorkerCleanup& cleanup) {
    // The last branch takes the alternative not named above it and reads its summary, so a new
    // alternative needs a branch of its own. For a logout the returned value decides whether the
    // shut-down goes on; for an exit it has no effect beyond the log.
    return std::visit(
        [](const auto& result) -> bool {
            using R = std::decay_t<decltype(result)>;
            // No supervisor means there is nothing to stop, which counts as clean.
            if constexpr (std::is_same_v<R, TerminalWorkerCleanup::NoSupervisor>) {
                return true;
            } else if constexpr (std::is_same_v<R, TerminalWorkerCleanup::Deferred>) {
                OZ_LOG_INFO(kWindowShutdownLog,
                            "[WindowAPI] Terminal worker cleanup deferred until logout "
                            "finalization completes.");
                return false;
            } else if constexpr (std::is_same_v<R, TerminalWorkerCleanup::TaskFailed>) {
                log_fields(Level::Error, kWindowShutdownLog,
                           "[WindowAPI] Broker-worker shutdown task failed before the "
                           "main-window deadline.",
                           {{"error", result.error}});
                return false;
            } else {
                const auto& report = result.summary;
                // Both conditions are needed: a coordinator error makes the step unclean even when
                // no worker is left unresolved.
                if (report.unresolved_workers.empty() && !report.coordinator_error) {
                    log_fields(Level::Info, kWindowShutdownLog,
                               "[WindowAPI] Broker workers stopped.",
                               {{"stopped_workers", debug_list(report.stopped_workers)}});
                    return true;
                }
                log_fields(
                    Level::Error, kWindowShutdownLog,
                    "[WindowAPI] Broker-worker shutdown did not complete before the main-window "
                    "deadline.",
                    {{"stopped_workers", debug_list(report.stopped_workers)},
                     {"unresolved_workers",
                      debug_list(infra::adapters::describe_unresolved_workers(report))},
                     {"coordinator_error", shutdown_optional_text(report.coordinator_error)}});
                return false;
            }
        },
        cleanup.value);
}

// Logs only what differs from an ordinary stop: an outcome that ended, or a Done without an
// outcome, leaves no line. The result is not returned, so a failed stop does not hold up the exit.
void log_shutdown_nats_step(const TerminalNatsCleanup& cleanup) {
    if (std::holds_alternative<TerminalNatsCleanup::Deferred>(cleanup.value)) {
        OZ_LOG_INFO(kWindowShutdownLog,
                    "[WindowAPI] Terminal NATS cleanup deferred until logout finalization "
                    "completes.");
    } else if (const auto* failed = std::get_if<TerminalNatsCleanup::Failed>(&cleanup.value)) {
        log_fields(Level::Error, kWindowShutdownLog,
                   "[WindowAPI] Failed to stop embedded NATS server.", {{"error", failed->error}});
    } else if (const auto* done = std::get_if<TerminalNatsCleanup::Done>(&cleanup.value);
               done && done->outcome && !done->outcome->ended()) {
        log_fields(Level::Error, kWindowShutdownLog,
                   "[WindowAPI] Embedded NATS server did not stop cleanly before the main-window "
                   "deadline.",
                   {{"outcome", done->outcome->debug_string()}});
    }
}

void log_shutdown_settings_step(const ozmira_shared::Result<void>& written) {
    if (written) {
        OZ_LOG_INFO(kWindowShutdownLog, "[WindowAPI] Settings persisted during shutdown.");
    } else {
        log_fields(Level::Error, kWindowShutdownLog,
                   "[WindowAPI] Failed to persist settings during shutdown.",
                   {{"error", to_debug_string(written.error())}});
    }
}

// One cache with its two messages. The views point to string literals, which live as long as the
// program.
struct ShutdownCacheStep {
    WindowStatePersists::Cache cache;
    std::string_view persisted;
    std::string_view failed;
};
// The order of the entries is the order in which the caches are written.
constexpr ShutdownCacheStep kShutdownCacheSteps[] = {
    {WindowStatePersists::Cache::dockview, "💾 Dockview layouts persisted",
     "❌ Failed to persist Dockview layouts: "},
    {WindowStatePersists::Cache::panel_state, "💾 Panel state snapshots persisted",
     "❌ Failed to persist panel state snapshots: "},
    {WindowStatePersists::Cache::window_shell, "💾 Window shell layouts persisted",
     "❌ Failed to persist window shell layouts: "},
    {WindowStatePersists::Cache::linked_window_state, "💾 Linked window state persisted",
     "❌ Failed to persist linked window state: "},
};

// The four caches in their order, each logged; a failure never stops the next. Blocking.
void persist_window_caches(const AppHandle& app, const std::vector<std::string>& open_windows) {
    auto persists = app.try_state<WindowStatePersists>();
    if (!persists) return;
    for (const auto& step : kShutdownCacheSteps) {
        auto persist = persists->persist(step.cache);
        // A cache without a registered writer is passed over without a log line.
        if (!persist) continue;
        auto written = persist(app, open_windows);
        if (written) {
            OZ_LOG_INFO(kWindowShutdownLog, "{}", step.persisted);
        } else {
            OZ_LOG_ERROR(kWindowShutdownLog, "{}{}", step.failed, to_debug_string(written.error()));
        }
    }
}

void log_shutdown_workspace_written(const ozmira_shared::Result<void>& written) {
    if (written) {
        OZ_LOG_INFO(kWindowShutdownLog, "[WindowAPI] Workspace persisted during shutdown.");
    } else {
        log_fields(Level::Error, kWindowShutdownLog,
                   "[WindowAPI] Failed to persist workspace during shutdown.",
                   {{"error", to_debug_string(written.error())}});
    }
}

// Brings the supervisor's answer into the result type that the exit step also gives, so
// worker_step_clean can judge both. The report is read only when there is no task error, so one of
// the two has to be set.
boost::asio::awaitable<TerminalWorkerCleanup> stop_workers_for_logout_run(AppHandle app) {
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    if (!supervisor) co_return TerminalWorkerCleanup{TerminalWorkerCleanup::NoSupervisor{}};
    auto stopped =
        co_await infra::adapters::stop_broker_workers_blocking(std::move(supervisor), false);
    if (stopped.task_error)
        co_return TerminalWorkerCleanup{TerminalWorkerCleanup::TaskFailed{*stopped.task_error}};
    co_return TerminalWorkerCleanup{TerminalWorkerCleanup::Done{std::move(*stopped.report)}};
}

// Steps 7 and 8: every window but the closing one and Login, one at a time. Whether every one
// went.
boost::asio::awaitable<bool> close_session_windows(const AppHandle& app,
                                                   const GracefulShutdownRequest& request) {
    co_await async::sleep_for(kShutdownBeforeWindowPhase);
    auto& shell = app.shell();
    // The list is taken once, so a window opened after this point is not closed by the loop. A
    // list that cannot be obtained counts as nothing to close, and the shut-down goes on.
    auto labels = co_await shell_tasks::window_labels(shell);
    if (!labels) co_return true;
    for (const auto& label : *labels) {
        // The closing window is left to the caller, which closes it in complete_logout or ends the
        // process.
        if (label == request.closing_label || label == "login") continue;
        // A refused request is only logged; the wait below still decides whether the window has to
        // be destroyed.
        auto asked = co_await shell_tasks::close(shell, label);
        if (!asked) {
            log_fields(
                Level::Warn, kWindowShutdownLog,
                "[WindowAPI] Failed to request close for '" + label + "' during graceful shutdown",
                {{"error", asked.error()}});
        }
        // Each window can use up close_wait twice, once after the close request and once after the
        // destroy. With a close_wait of 500 ms, a window that answers neither costs about a
        // second.
        if (co_await wait_until_window_closed(app, label, request.close_wait)) {
            OZ_LOG_DEBUG(kWindowShutdownLog,
                         "[WindowAPI] Closed subwindow '{}' during graceful shutdown", label);
            continue;
        }
        OZ_LOG_WARN(kWindowShutdownLog, "[WindowAPI] ⚠️ Timeout closing '{}' - destroying",
                    label);
        (void)co_await shell_tasks::destroy(shell, label);
        if (co_await wait_until_window_closed(app, label, request.close_wait)) continue;
        OZ_LOG_ERROR(kWindowShutdownLog,
                     "[WindowAPI] Session window '{}' remained open after destroy request", label);
        // The first window that survives the destroy ends the loop, and the windows after it are
        // not asked to close.
        co_return false;
    }
    co_return true;
}

}  // namespace

// ---- WindowStatePersists

void WindowStatePersists::set_persist(Cache cache, Persist persist) {
    std::lock_guard lock(mutex_);
    // The enum's value is the index, so the array needs a place for each value of Cache.
    persists_[static_cast<std::size_t>(cache)] = std::move(persist);
}

WindowStatePersists::Persist WindowStatePersists::persist(Cache cache) const {
    std::lock_guard lock(mutex_);
    // A copy leaves the lock, so a long file write does not block other users of this object.
    return persists_[static_cast<std::size_t>(cache)];
}

void WindowStatePersists::set_panel_snapshots_for_window(WindowCleanup cleanup) {
    std::lock_guard lock(mutex_);
    panel_snapshots_ = std::move(cleanup);
}

WindowStatePersists::WindowCleanup WindowStatePersists::panel_snapshots_for_window() const {
    std::lock_guard lock(mutex_);
    return panel_snapshots_;
}

void WindowStatePersists::mark_written_by_handoff() {
    std::lock_guard lock(mutex_);
    written_by_handoff_ = true;
}

bool WindowStatePersists::written_by_handoff() const {
    std::lock_guard lock(mutex_);
    return written_by_handoff_;
}

// Builds the steps the program runs. graceful_shutdown receives them as functions and picks by the
// kind of shut-down: an exit goes through the steps that depend on the claimed exit, a logout
// through the run it has started itself.
ShutdownRuntimeSteps ShutdownRuntimeSteps::program() {
    ShutdownRuntimeSteps steps;
    steps.stop_workers_for_exit = [](AppHandle app) {
        return application_services::shutdown_workers_if_exit_claimed(std::move(app));
    };
    steps.stop_workers_for_logout = [](AppHandle app) {
        return stop_workers_for_logout_run(std::move(app));
    };
    steps.stop_nats_for_exit = [](AppHandle app) {
        return application_services::shutdown_nats_if_exit_claimed(std::move(app));
    };
    return steps;
}

// ---- the sequence

boost::asio::awaitable<bool> wait_until_window_closed(AppHandle app, std::string label,
                                                      std::chrono::milliseconds wait) {
    // The coroutine owns app and label by value, and the inner one refers to them. This holds
    // because the inner one is awaited here, inside the frame that keeps them alive.
    auto& shell = app.shell();
    auto gone = co_await async::timeout(
        wait, async::co_invoke([&]() -> boost::asio::awaitable<void> {
            for (;;) {
                auto exists = co_await shell_tasks::has_window(shell, label);
                // Only a definite "no" ends the loop. A question that failed says nothing about
                // the window, so it is asked again after 10 ms until the wait runs out.
                if (exists && !*exists) co_return;
                co_await async::sleep_for(kShutdownClosePoll);
            }
        }));
    // Empty when the time ran out first, which gives false.
    co_return static_cast<bool>(gone);
}

void persist_workspace_on_shutdown(const AppHandle& app) {
    log_shutdown_workspace_written(persist_active_workspace(app));
}

boost::asio::awaitable<ShutdownOutcome> graceful_shutdown(AppHandle app,
                                                          GracefulShutdownRequest request,
                                                          ShutdownRuntimeSteps steps) {
    // The state is written before any window is closed, because the cache writers receive the
    // labels of the windows still open; closing first would leave them a list without those
    // windows. Failures of the writes are logged and do not stop the sequence. Only a logout can
    // end early, on its workers or on a window that stays.
    auto lifecycle = app.state<AppLifecycleCoordinator>();
    if (request.stop_runtime) {
        OZ_LOG_INFO(kWindowShutdownLog,
                    "[WindowAPI] Stopping broker workers before main-window shutdown.");
        bool clean = false;
        // An exit always runs its worker step and goes on even when it was not clean. A logout
        // needs a token and a run that starts; failing either, clean stays false and the sequence
        // ends below before anything is written.
        if (!request.is_logout) {
            const auto workers = co_await steps.stop_workers_for_exit(app);
            clean = worker_step_clean(workers);
        } else if (request.logout_token && lifecycle->start_logout_run(*request.logout_token)) {
            disable_main_for_logout(app);
            const auto workers = co_await steps.stop_workers_for_logout(app);
            clean = worker_step_clean(workers);
        }
        // A logout whose run could not start touches nothing and says nothing here.
        if (!clean && request.is_logout) co_return ShutdownOutcome::WorkerShutdownIncomplete;
        // Only an exit stops the embedded NATS server here, once the worker step has returned; a
        // logout leaves it running at this point.
        if (!request.is_logout) {
            const auto nats = co_await steps.stop_nats_for_exit(app);
            log_shutdown_nats_step(nats);
        }
    }

    const auto settings = co_await settings_services::run_settings_commit_queued(app);
    log_shutdown_settings_step(settings);

    // Each job is a named local: g++ 12 copies a closure temporary of a co_await expression byte
    // by byte and destroys it twice.
    auto workspace_job = [app] { persist_workspace_on_shutdown(app); };
    auto workspace = co_await async::spawn_blocking(std::move(workspace_job));
    if (!workspace) {
        log_fields(Level::Error, kWindowShutdownLog,
                   "[WindowAPI] Synchronous shutdown persistence task failed.",
                   {{"error", workspace.error().detail}});
    }

    // No co_await inside a condition here or below: g++ 12 destroys such a variable twice.
    auto open = co_await shell_tasks::window_labels(app.shell());
    // Stays empty when the labels cannot be obtained, and the cache writers then run with an empty
    // list.
    std::vector<std::string> open_windows;
    if (open) open_windows = std::move(*open);
    auto caches_job = [app, open_windows] { persist_window_caches(app, open_windows); };
    auto caches = co_await async::spawn_blocking(std::move(caches_job));
    if (!caches) {
        log_fields(Level::Error, kWindowShutdownLog,
                   "[WindowAPI] Synchronous shutdown persistence task failed.",
                   {{"error", caches.error().detail}});
    }
    // The mark is set after both jobs have ended, whatever they returned. A logout does not set
    // it, as the process goes on with Login.
    if (!request.is_logout) {
        if (auto persists = app.try_state<WindowStatePersists>())
            persists->mark_written_by_handoff();
    }

    const bool every_window_went = co_await close_session_windows(app, request);
    // An exit passes over a window that stayed, since the process ends anyway. A logout stops
    // here, because a window of the old session would remain beside Login.
    if (!every_window_went && request.is_logout) co_return ShutdownOutcome::WindowCleanupIncomplete;

    co_await async::sleep_for(kShutdownAfterWindowPhase);
    OZ_LOG_INFO(kWindowShutdownLog, "[WindowAPI] ✅ Graceful shutdown complete");
    co_await async::sleep_for(kShutdownBeforeReturn);
    co_return ShutdownOutcome::Completed;
}

void persist_window_state_on_exit(const AppHandle& app, std::chrono::milliseconds limit) {
    // On the shell's main thread: the window records are read here, where the shell answers at
    // once; what follows must not wait for this thread.
    auto file = snapshot_active_workspace(app);
    // Read before block_on, which holds the main thread until the work is done or the limit has
    // passed. A job that asked the shell for the labels from there would wait for this thread
    // while this thread waits for the job.
    auto open_windows = app.shell().window_labels();
    auto written = app.runtime().block_on(async::timeout(
        std::chrono::duration_cast<async::Clock::duration>(limit),
        async::co_invoke([&]() -> boost::asio::awaitable<void> {
            const auto settings = co_await settings_services::run_settings_commit_queued(app);
            log_shutdown_settings_step(settings);
            // The job owns copies of app and file, so it does not depend on this function's locals
            // should the limit end the wait while the pool is still writing.
            auto workspace_job = [app, file] {
                log_shutdown_workspace_written(write_active_workspace(app, file));
            };
            auto workspace = co_await async::spawn_blocking(std::move(workspace_job));
            if (!workspace) {
                log_fields(Level::Error, kWindowShutdownLog,
                           "[WindowAPI] Synchronous shutdown persistence task failed.",
                           {{"error", workspace.error().detail}});
            }
            auto caches_job = [app, open_windows] { persist_window_caches(app, open_windows); };
            auto caches = co_await async::spawn_blocking(std::move(caches_job));
            if (!caches) {
                log_fields(Level::Error, kWindowShutdownLog,
                           "[WindowAPI] Synchronous shutdown persistence task failed.",
                           {{"error", caches.error().detail}});
            }
        })));
    // Two ways to have no result: the outer one is empty when block_on gave none, the inner one
    // when the limit passed. What was written before stays written.
    if (!written || !*written) {
        log_fields(Level::Error, kWindowShutdownLog,
                   "[AppExit] Window state persistence exceeded its deadline; the rest of it is "
                   "skipped.",
                   {{"limit_ms", std::to_string(limit.count())}});
    }
}

void LogoutSessionHandoff::set_finish_logout_handoff(Finish finish) {
    std::lock_guard lock(mutex_);
    finish_ = std::move(finish);
}

LogoutSessionHandoff::Finish LogoutSessionHandoff::finish_logout_handoff() const {
    std::lock_guard lock(mutex_);
    return finish_;
}

namespace {

// Its answer tells complete_logout whether Login may be opened. Without a registered session step
// the hand-over is only begun in the lifecycle, under the same token.
boost::asio::awaitable<bool> finish_logout_handoff(AppHandle app, std::uint64_t token) {
    LogoutSessionHandoff::Finish finish;
    if (auto handoff = app.try_state<LogoutSessionHandoff>())
        finish = handoff->finish_logout_handoff();
    if (!finish) co_return app.state<AppLifecycleCoordinator>()->begin_handover(token);
    co_return co_await finish(std::move(app), token);
}

// Runs a window operation that asks the shell several questions in a row on the blocking pool, so
// no runtime thread waits for the main thread. A pool that refuses the job runs it in place. Every
// job is a named local before it is awaited: g++ 12 copies a closure temporary of a co_await
// expression byte by byte.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking(F job) {
    // The pool takes one copy and the other stays behind for the run in place, so the job's type
    // has to be copyable.
    F pooled = job;
    auto done = co_await async::spawn_blocking(std::move(pooled));
    if (!done) co_return job();
    co_return std::move(*done);
}

template <class F>
requires std::is_void_v<std::invoke_result_t<F&>> boost::asio::awaitable<void> blocking_void(
    F job) {
    // A job without a value has nothing to move out of the result, which is why it has its own
    // version; the fallback is the same.
    F pooled = job;
    auto done = co_await async::spawn_blocking(std::move(pooled));
    if (!done) job();
}

// The logout could not complete after its workers were stopped: Main disabled, the terminal exit
// claimed and, unless a hand-over defers it, LO0002 and the exit.
boost::asio::awaitable<void> fail_logout(AppHandle app, ShutdownOutcome reason) {
    auto abort_job = [app, reason] { abort_irreversible_logout(app, reason); };
    co_await blocking_void(std::move(abort_job));
}

// Steps after a logout's shut-down: Main gone, the session ended, Login open.
boost::asio::awaitable<void> complete_logout(AppHandle app, std::string label, std::uint64_t token,
                                             async::Clock::time_point deadline) {
    // Main has its own two waits, which the deadline does not cut short; only the session step is
    // bound by it. If the shut-down took 6 s of 10 and closing Main another 1 s, the session step
    // has 3 s left.
    auto lifecycle = app.state<AppLifecycleCoordinator>();
    auto close_job = [app, label, token] { return final_logout_close(app, label, token); };
    const bool stale = co_await blocking(std::move(close_job));
    // True means the close found the logout out of date. It is treated like a window that did not
    // go, and nothing below runs.
    if (stale) {
        co_await fail_logout(app, ShutdownOutcome::WindowCleanupIncomplete);
        co_return;
    }
    const bool closed = co_await wait_until_window_closed(app, label, kLogoutMainCloseWait);
    if (!closed) {
        // Destroyed only when the shell confirms the window is there. If the question fails, the
        // destroy is skipped and the second wait still decides.
        auto exists = co_await shell_tasks::has_window(app.shell(), label);
        if (exists && *exists) {
            OZ_LOG_WARN(kWindowShutdownLog,
                        "[WindowAPI] Main close did not complete promptly during logout; "
                        "destroying it.");
            // The result is dropped because the wait after it measures what counts, whether the
            // window is gone.
            auto destroyed = co_await shell_tasks::destroy(app.shell(), label);
            (void)destroyed;
        }
        const bool gone = co_await wait_until_window_closed(app, label, kLogoutMainCloseWait);
        if (!gone) {
            co_await fail_logout(app, ShutdownOutcome::WindowCleanupIncomplete);
            co_return;
        }
    }

    auto handed = co_await async::timeout_at(deadline, finish_logout_handoff(app, token));
    if (!handed) {
        OZ_LOG_ERROR(kWindowShutdownLog,
                     "[WindowAPI] Logout finalization exceeded the graceful shutdown deadline.");
        // The failure is reported only when the lifecycle accepts the escalation for this token;
        // otherwise the logout ends here with the log line alone.
        if (lifecycle->escalate_to_terminal(token)) {
            auto failure_job = [app] { logout_restore_failure(app, ShutdownOutcome::TimedOut); };
            co_await blocking_void(std::move(failure_job));
        }
        co_return;
    }
    // A refused hand-over is no failure: the coroutine ends without opening Login and without
    // aborting.
    if (!*handed) co_return;

    auto login_job = [app, token] { return open_login_window(app, token); };
    auto login = co_await blocking(std::move(login_job));
    // An error and a false value part here: an error aborts the hand-over, while false further
    // down just ends the coroutine.
    if (!login) {
        log_fields(Level::Error, kWindowShutdownLog,
                   "[WindowAPI] Failed to create Login after logout.",
                   {{"error", ozmira_shared::error::to_display_string(login.error())}});
        auto abort_job = [app, token] {
            abort_logout_handover(app, token, ShutdownOutcome::WindowCleanupIncomplete);
        };
        co_await blocking_void(std::move(abort_job));
        co_return;
    }
    if (!*login) co_return;
    // The user asked to quit while the hand-over ran: Login was shown, now the exit.
    if (application_services::finish_handover_for_app(app, token)) app.shell().exit(0);
}

}  // namespace

boost::asio::awaitable<void> run_logout_handoff(AppHandle app, std::string closing_label,
                                                std::chrono::milliseconds deadline,
                                                std::chrono::milliseconds close_wait,
                                                bool stop_runtime, bool is_logout,
                                                ShutdownRuntimeSteps steps) {
    // The label is copied, not moved, because complete_logout needs it after the request has been
    // given away.
    GracefulShutdownRequest request{closing_label, close_wait, stop_runtime, is_logout,
                                    std::nullopt};
    if (is_logout) {
        request.logout_token = app.state<AppLifecycleCoordinator>()->logout_token();
        // Without a token there is no logout to carry out, so the task ends before it has touched
        // workers, files or windows.
        if (!request.logout_token) {
            OZ_LOG_DEBUG(kWindowShutdownLog, "[WindowAPI] Skipping stale logout shutdown task.");
            co_return;
        }
    }
    // Kept apart because the request is moved into graceful_shutdown below and can no longer be
    // read afterwards.
    const auto token = request.logout_token;
    // One instant bounds the shut-down and the hand-over after it.
    auto& clock = async::clock_of(co_await boost::asio::this_coro::executor);
    const auto deadline_at =
        clock.now() + std::chrono::duration_cast<async::Clock::duration>(deadline);
    auto finished = co_await async::timeout_at(
        deadline_at, graceful_shutdown(app, std::move(request), std::move(steps)));
    // Stands unless the shut-down returned a value, so running out of time needs no assignment of
    // its own.
    ShutdownOutcome outcome = ShutdownOutcome::TimedOut;
    if (finished) {
        outcome = *finished;
    } else {
        OZ_LOG_ERROR(kWindowShutdownLog,
                     "[WindowAPI] ⚠️ Graceful shutdown TIMED OUT after 10 seconds");
    }
    // The switch only logs. TimedOut has no line here because the branch above has already written
    // it.
    switch (outcome) {
        case ShutdownOutcome::Completed:
            OZ_LOG_INFO(kWindowShutdownLog,
                        "[WindowAPI] Graceful shutdown completed within timeout");
            break;
        case ShutdownOutcome::WorkerShutdownIncomplete:
            OZ_LOG_ERROR(kWindowShutdownLog,
                         "[WindowAPI] Logout remains pending because broker-worker shutdown is "
                         "incomplete.");
            break;
        case ShutdownOutcome::WindowCleanupIncomplete:
            OZ_LOG_ERROR(kWindowShutdownLog,
                         "[WindowAPI] Logout remains pending because a session window did not "
                         "close.");
            break;
        case ShutdownOutcome::TimedOut:
            break;
    }
    // An exit does not look at the outcome: a timed-out shut-down ends the process just as a
    // completed one does.
    if (!is_logout) {
        OZ_LOG_INFO(kWindowShutdownLog,
                    "[WindowAPI] Requesting process exit after normal main-window shutdown");
        app.shell().exit(0);
        co_return;
    }
    // Asked again because a terminal shut-down may have replaced the logout during the long wait,
    // and then neither the failure path nor Login may follow. The token can be dereferenced, since
    // a logout without one returned at the start.
    if (!app.state<AppLifecycleCoordinator>()->is_logout_for(*token)) {
        OZ_LOG_DEBUG(kWindowShutdownLog,
                     "[WindowAPI] Skipping stale logout handoff after terminal shutdown.");
        co_return;
    }
    if (outcome != ShutdownOutcome::Completed) {
        co_await fail_logout(app, outcome);
        co_return;
    }
    // The same instant is passed on, so the time the shut-down used is taken from what the
    // hand-over may use.
    co_await complete_logout(app, std::move(closing_label), *token, deadline_at);
}

}  // namespace ozmira_halvo::services::window_services
