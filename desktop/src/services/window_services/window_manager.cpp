/*
 * Opens windows, brings them on screen in stacking order and decides what each close request leads
 * to. An open runs from the stored record or the request through `resolve_window` to a hidden
 * window, which is then placed and registered in the window order; `apply_window_order` later
 * shows it, called by its mounted page or by the delayed fallback. Closing rests on state shared
 * through `AppRuntime` (approvals, closing marks, generations) and on the lifecycle coordinator,
 * which tells exit, logout and hand-over apart. Main never closes on its first request: the
 * shut-down is started as a task, and only a close marked beforehand as the program's own gets
 * through. The logout functions at the end of that path carry a token, so a stale logout changes
 * no newer one.
 */
#include "services/window_services/window_manager.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cmath>
#include <utility>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/error_emit_manager.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_tasks.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/window_market_data_cleanup.hpp"
#include "services/window_services/window_order_manager.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "state/app_runtime.hpp"
#include "state/app_runtime_shell.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::window_services {
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace error = ozmira_shared::error;
namespace shell_tasks = platform::shell::shell_tasks;
using domain::workspace_dm::WindowContext;
using infra::persistence::dtos::WindowFile;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using platform::shell::AppHandle;

namespace {

constexpr std::string_view kWindowManagerLog =
    "ozmira_halvo::services::window_services::window_manager";
// The visibility lines belong with the window order's own.
constexpr std::string_view kVisibilityLog =
    "ozmira_halvo::services::window_services::window_manager";

// What the factory makes of its arguments (the options win over the label and route given).
struct ResolvedWindow {
    std::string label;
    std::string route;
    std::string title;
    // These defaults stand whenever `resolve_window` returns early, so a new or minimized record
    // needs no size of its own.
    double width = kDefaultWindowWidth;
    double height = kDefaultWindowHeight;
    // None: `open_app_window` centres the window on its monitor.
    std::optional<std::pair<double, double>> position;
    bool maximized = false;
    bool always_on_top = false;
    // None: on top of the window order.
    std::optional<std::uint32_t> snapshot_z;
};

// Each side is judged alone: a stored 150 x 900 opens at 1200 x 900. Exactly 200 is kept, while a
// missing, infinite or NaN side takes the fallback.
double stored_side(const std::optional<double>& side, double fallback) {
    return side && std::isfinite(*side) && *side >= kSmallestStoredWindowSide ? *side : fallback;
}

// The bound is strict: -10000 is refused and -9999 accepted. Ordinary negative values must pass,
// since a monitor left of or above the primary one has them.
bool usable_coordinate(const std::optional<double>& value) {
    return value && std::isfinite(*value) && *value > kStoredCoordinateFloor;
}

// Works on its arguments alone and asks the shell nothing. Once `options` is given, `label` and
// `route` are ignored altogether, even where the record has no url.
ResolvedWindow resolve_window(const std::optional<WindowFile>& options, const std::string& label,
                              const std::optional<std::string>& route) {
    ResolvedWindow window;
    if (!options) {
        window.label = label;
        window.route = route.value_or("/main");
        window.title = label;
        window.maximized = label == "main";
        // A window without a stored place opens in front of the others.
        return window;
    }
    window.label = options->label;
    window.route = options->url.value_or("/main");
    window.title = options->title.value_or(options->label);
    // Read before the minimized check below, so a record that is both minimized and maximized
    // still opens maximized, and its stacking position is kept too.
    window.maximized = options->is_maximized;
    window.always_on_top = options->always_on_top;
    if (options->z_index != 0) window.snapshot_z = options->z_index;
    // A window stored minimized comes back at the default size, centred: its stored geometry is
    // not where the user last saw it.
    if (options->is_minimized) return window;
    window.width = stored_side(options->width, kDefaultWindowWidth);
    window.height = stored_side(options->height, kDefaultWindowHeight);
    // Both coordinates or neither: x = 100 with an unusable y leaves the position empty, and the
    // window is centred rather than placed on one axis.
    if (usable_coordinate(options->x) && usable_coordinate(options->y))
        window.position.emplace(*options->x, *options->y);
    return window;
}

// Waits out the delay, then shows a window that is still hidden, in stacking order. The
// visibility question goes to the shell's main thread as an awaited call; the show asks the shell
// several questions in a row, so it runs on the blocking pool rather than holding a runtime thread.
boost::asio::awaitable<void> frontend_ready_fallback(AppHandle app, std::string label,
                                                     std::chrono::milliseconds delay) {
    // The app handle and the label are taken by value because this task outlives the call that
    // started it; a reference would dangle across this wait.
    co_await async::sleep_for(delay);
    auto& shell = app.shell();
    auto exists = co_await shell_tasks::has_window(shell, label);
    // An unanswered question ends the task just as a missing window does. The visibility question
    // below is treated the other way round, so that a hidden window is not left hidden because one
    // question failed.
    if (!exists || !*exists) co_return;
    auto geometry = co_await shell_tasks::geometry(shell, label);
    if (geometry && geometry->visible) co_return;  // a failed question counts as hidden
    // A named job: g++ 12 copies a closure temporary of a co_await expression byte by byte.
    auto show_job = [app, label] { return apply_window_order(app, label, false); };
    // Two results lie inside each other: the outer one tells whether the job ran on the blocking
    // pool, the inner one what `apply_window_order` answered. Both have to be checked, in that
    // order.
    auto shown = co_await async::spawn_blocking(std::move(show_job));
    if (!shown) {
        OZ_LOG_WARN(kWindowManagerLog, "[WindowAPI] frontend-ready fallback failed for '{}': {}",
                    label, shown.error().detail);
        co_return;
    }
    if (!*shown) {
        OZ_LOG_WARN(kWindowManagerLog, "[WindowAPI] frontend-ready fallback failed for '{}': {}",
                    label, error::to_display_string(shown->error()));
        co_return;
    }
    OZ_LOG_WARN(kWindowManagerLog, "[WindowAPI] frontend-ready fallback showed hidden window '{}'",
                label);
}

// False as well while no coordinator is registered, so the window order can be applied early in
// start-up.
bool logout_in_progress(const AppHandle& app) {
    auto lifecycle = app.try_state<application_services::AppLifecycleCoordinator>();
    return lifecycle && lifecycle->is_logout_active();
}

// Detached, so the close request that leads here is answered at once and does not wait for the
// shut-down. Exit and logout share this path and differ only in `is_logout`.
void start_handoff(const AppHandle& app, bool is_logout) {
    app.runtime()
        .spawn(
            run_logout_handoff(app, "main", kHandoffDeadline, kHandoffCloseWait, true, is_logout))
        .detach();
}

// The exit once Main's close is settled: Terminal, Main approved and fenced, the hand-off
// started. False when the lifecycle was not Idle.
bool begin_confirmed_exit(const AppHandle& app, state::AppRuntime& runtime) {
    auto lifecycle = app.state<application_services::AppLifecycleCoordinator>();
    // This step is the gate and has to come first: a second confirmation finds the lifecycle no
    // longer Idle, leaves the marks alone and starts no second hand-off.
    if (!lifecycle->enter_terminal_if_idle()) return false;
    (void)runtime.allow_close("main");
    (void)runtime.mark_window_closing("main");
    // Started last, with the approval already in place, so a close request for Main that arrives
    // while the hand-off runs is taken for a duplicate.
    start_handoff(app, false);
    return true;
}

void log_duplicate_close(const std::string& label) {
    OZ_LOG_INFO(kWindowManagerLog,
                "[WindowAPI] Ignored duplicate close request for '{}' while graceful shutdown is "
                "running",
                label);
}

void log_programmatic_close(const std::string& label) {
    OZ_LOG_INFO(kWindowManagerLog,
                "[WindowAPI] Allowing programmatic close for '{}' after graceful shutdown", label);
}

}  // namespace

// Both texts are pasted in as JavaScript expressions, so each must be one complete JSON value.
// With "{}" and "null" the page gets `Object.freeze({})` and `Object.freeze(null)`, and the latter
// is simply null. The freeze is shallow: nested objects are not frozen.
std::string window_bootstrap_script(std::string_view settings_json, std::string_view context_json) {
    std::string script = "\n        window.__APP_SETTINGS__ = Object.freeze(";
    script += settings_json;
    script += ");\n        window.__WINDOW_BOOTSTRAP__ = Object.freeze(";
    script += context_json;
    script += ");\n    ";
    return script;
}

std::string window_settings_json(const AppHandle& app) {
    // The settings the pages read first, before their settings command answers. Until the
    // settings are kept (start-up registers them first), a page starts from its own defaults.
    auto settings = app.try_state<state::settings_state::SettingsState>();
    if (!settings) return "{}";
    // Settings that cannot be encoded also end as "{}", which keeps the script valid and leaves
    // the page to its own defaults.
    auto text = codec::write_text(settings->revisioned_settings());
    return text ? std::move(*text) : std::string("{}");
}

ozmira_shared::Result<void> open_app_window(const AppHandle& app,
                                            const std::optional<WindowFile>& options,
                                            const std::string& label,
                                            const std::optional<std::string>& route,
                                            std::optional<WindowContext> context) {
    // From here on only `window.label` counts: a stored record may carry another label than the
    // `label` argument.
    const ResolvedWindow window = resolve_window(options, label, route);
    auto& shell = app.shell();
    // Checked before a generation is taken, so opening an existing window again does not disturb
    // the generation it already has.
    if (shell.has_window(window.label)) return Ok;

    // Stays "null" without a context and also when the context cannot be encoded; the window opens
    // in both cases.
    std::string context_json = "null";
    if (context) {
        if (auto text = codec::write_text(*context)) context_json = std::move(*text);
    }
    platform::shell::WindowSpec spec;
    spec.label = window.label;
    spec.route = window.route;
    spec.title = window.title;
    spec.init_scripts.push_back(window_bootstrap_script(window_settings_json(app), context_json));

    auto runtime = app.state<state::AppRuntime>();
    const std::uint64_t generation = runtime->next_window_generation(window.label);
    // The spec is moved into the call, so the failure path takes the label from `window`, not from
    // `spec`. The generation is given up by its number, which names exactly the one taken above.
    if (auto built = shell.build_window(std::move(spec)); !built) {
        runtime->abandon_window_generation(window.label, generation);
        auto failure = error::api_error_from_code("WN0001")
                           .with_field("detail", built.error())
                           .with_field("window_id", window.label);
        error::log_api_error(failure);
        return Err(std::move(failure));
    }

    // Place, size and state: a failure leaves the window as the shell made it.
    if (window.position) {
        (void)shell.set_position(window.label, window.position->first, window.position->second);
    } else if (auto monitor = shell.current_monitor(window.label); monitor && *monitor) {
        // From the desktop's origin: the monitor's own position is not added.
        const auto& m = **monitor;
        // The monitor's size is divided by its scale to get the units of the window's size; a
        // scale of zero or less counts as 1, which avoids the division by zero. A 3840 x 2160
        // monitor at scale 2 counts as 1920 x 1080, so a 1200 x 800 window goes to (360, 140).
        const double scale = m.scale_factor > 0 ? m.scale_factor : 1;
        (void)shell.set_position(window.label, (m.width / scale - window.width) * 0.5,
                                 (m.height / scale - window.height) * 0.5);
    }
    (void)shell.set_size(window.label, window.width, window.height);
    (void)shell.set_maximized(window.label, window.maximized);

    // An error here is returned although the window has been built, and the window is not closed
    // again. A caller that cleans up after a failed open must therefore ask whether the window
    // exists.
    auto z_index = register_window(app, window.label, window.always_on_top, window.snapshot_z);
    if (!z_index) return Err(std::move(z_index).error());
    OZ_LOG_INFO(kWindowManagerLog, "[WindowAPI] ✅ Window '{}' opened (maximized={}, z_index={})",
                window.label, window.maximized, *z_index);
    return Ok;
}

ozmira_shared::Result<dtos::window_dtos::OpenWindowResponse> open_window_from_request(
    const AppHandle& app, const dtos::window_dtos::OpenWindowRequest& request) {
    dtos::window_dtos::OpenWindowResponse response{request.label};
    auto& shell = app.shell();
    // An existing window gets the same answer as a new one, and its workspace mark stays as it
    // was, whatever this request says.
    if (shell.has_window(request.label)) return response;

    const WindowFile options = dtos::window_dtos::window_file_from_request(request);
    auto context = dtos::window_dtos::window_context_from_request(
        request, app.state<state::workspace_state::WorkspaceState>()->active().id);
    if (!context) {
        auto failure =
            error::api_error_from_code("WN0005").with_field("detail", context.error().text());
        error::log_api_error(failure);
        return Err(std::move(failure));
    }

    auto runtime = app.state<state::AppRuntime>();
    // Set before the open, so the mark already stands when the window is registered in the order.
    runtime->set_workspace_persisted(request.label, request.persist_workspace);
    auto opened = open_app_window(app, options, request.label, options.url, std::move(*context));
    if (!opened) {
        // The open can fail after the window was built. The mark is dropped only when there is no
        // window, since a living one still needs it.
        if (!shell.has_window(request.label)) runtime->forget_workspace_exclusion(request.label);
        return Err(std::move(opened).error());
    }
    return response;
}

void spawn_window_operation(const AppHandle& app, std::string label,
                            std::chrono::milliseconds delay) {
    app.runtime().spawn(frontend_ready_fallback(app, std::move(label), delay)).detach();
}

std::string_view shutdown_outcome_name(ShutdownOutcome outcome) {
    // There is no default case, so a compiler that warns of unhandled enumerators can point out a
    // new outcome without a name.
    switch (outcome) {
        case ShutdownOutcome::Completed:
            return "Completed";
        case ShutdownOutcome::WorkerShutdownIncomplete:
            return "WorkerShutdownIncomplete";
        case ShutdownOutcome::WindowCleanupIncomplete:
            return "WindowCleanupIncomplete";
        case ShutdownOutcome::TimedOut:
            return "TimedOut";
    }
    return "Completed";
}

void handle_window_close_requested(const AppHandle& app, const std::string& label,
                                   platform::shell::CloseRequest& request) {
    auto lifecycle = app.state<application_services::AppLifecycleCoordinator>();
    // Has to precede the general Login case below, which lets the close through.
    if (label == "login" && lifecycle->is_handover()) {
        request.prevent_close();
        return;
    }
    auto runtime = app.state<state::AppRuntime>();
    const bool logout_active = lifecycle->is_logout_active();
    if (label == "login") {
        persist_settings_after_login_close(app);
        return;
    }
    // The program's own close: the mark is consumed, so a later close by the user is asked again.
    if (runtime->take_closing_window(label)) {
        (void)runtime->mark_window_closing(label);
        runtime->revoke_close(label);
        log_programmatic_close(label);
        return;
    }
    const bool approved = runtime->is_close_allowed(label);
    if (label == "main") {
        request.prevent_close();
        // For Main an approval means that the shut-down has begun, not that this close may
        // proceed.
        if (approved) {
            if (logout_active)
                OZ_LOG_INFO(kWindowManagerLog,
                            "[WindowAPI] Logout closing main window — running graceful shutdown");
            log_duplicate_close(label);
            return;
        }
        if (logout_active) {
            (void)runtime->mark_window_closing(label);
            OZ_LOG_INFO(kWindowManagerLog,
                        "[WindowAPI] Logout closing main window — running graceful shutdown");
            (void)runtime->allow_close(label);
            OZ_LOG_INFO(kWindowManagerLog, "[WindowAPI] 🧩 Begin graceful shutdown sequence");
            // Follows the approval, so the next request for Main ends in the duplicate branch and
            // does not start a second hand-off.
            start_handoff(app, true);
            return;
        }
        if (runtime->page_process_ended(label)) {
            // Nobody is left to answer the confirmation, and refusing for ever would leave the
            // user only a kill, which skips the shut-down.
            OZ_LOG_INFO(kWindowManagerLog,
                        "[WindowAPI] Main window's page process has ended; closing as if the exit "
                        "was confirmed");
            (void)begin_confirmed_exit(app, *runtime);
            return;
        }
        // Main stays open and unapproved meanwhile. The page's answer comes back through
        // `confirm_main_window_close`.
        auto asked = outbound_events::emit_frontend_event_to(
            app, "main", dtos::events_dtos::FrontendTopic::window_close_requested,
            dtos::events_dtos::MainWindowCloseRequestedEvent{});
        // Only logged: nothing was marked, so the user's next close request asks again.
        if (!asked) {
            lib::logging::log_fields(lib::logging::Level::Error, kWindowManagerLog,
                                     "[WindowAPI] Failed to request exit confirmation",
                                     {{"error", error::to_debug_string(asked.error())}});
        }
        return;
    }
    auto generation = runtime->mark_window_closing(label);
    // A window closing during a logout is fenced, but neither of the two clean-ups below is
    // started for it.
    if (logout_active) {
        runtime->revoke_close(label);
        log_programmatic_close(label);
        return;
    }
    // The fenced generation goes once every market-data source it owned is given back.
    if (generation) spawn_window_market_data_cleanup(app, label, *generation);
    // Both the registered state and the callback in it are optional; without either, the window
    // closes with this step skipped.
    if (auto persists = app.try_state<WindowStatePersists>()) {
        if (auto cleanup = persists->panel_snapshots_for_window()) cleanup(app, label);
    }
}

bool confirm_main_window_close(const AppHandle& app, const std::string& label) {
    // Only Main's confirmation can end the program; another label is turned away before the
    // lifecycle is touched.
    if (label != "main") return false;
    return begin_confirmed_exit(app, *app.state<state::AppRuntime>());
}

ozmira_shared::Result<bool> close_main_for_logout(const AppHandle& app) {
    auto& shell = app.shell();
    if (!shell.has_window("main")) return true;
    // This sends an ordinary close request, so the logout must already be active in the lifecycle.
    // Otherwise the handler would take it for the user's close and ask for confirmation.
    if (auto asked = shell.close("main"); !asked)
        return Err(state::window_cleanup_error(asked.error()));
    return false;
}

bool final_logout_close(const AppHandle& app, const std::string& label, std::uint64_t token) {
    auto runtime = app.state<state::AppRuntime>();
    runtime->revoke_close(label);
    // Noted before the close is requested, because the close handler looks for the mark; without
    // it Main's close would be refused once more.
    runtime->note_closing_window(label);
    if (!app.state<application_services::AppLifecycleCoordinator>()->is_logout_for(token))
        return true;
    auto& shell = app.shell();
    if (!shell.has_window(label)) return false;
    // A failed request is logged and still answers false, as a missing window does. False
    // therefore means that the logout is current, not that the window has closed.
    if (auto asked = shell.close(label); !asked) {
        OZ_LOG_ERROR(kWindowManagerLog, "[WindowAPI] final logout close for '{}' failed: {}", label,
                     asked.error());
    }
    return false;
}

void disable_main_for_logout(const AppHandle& app) {
    auto& shell = app.shell();
    if (!shell.has_window("main")) return;
    if (auto disabled = shell.set_enabled("main", false); !disabled) {
        lib::logging::log_fields(lib::logging::Level::Error, kWindowManagerLog,
                                 "[WindowAPI] Failed to disable Main during irreversible logout.",
                                 {{"error", disabled.error()}});
    }
}

ozmira_shared::Result<bool> open_login_window(const AppHandle& app, std::uint64_t token) {
    auto lifecycle = app.state<application_services::AppLifecycleCoordinator>();
    if (!lifecycle->is_handover_for(token)) return false;
    if (!app.shell().has_window("login")) {
        // Without options the window gets the defaults: 1200 x 800, centred, not maximized, and on
        // top of the order.
        if (auto built = open_app_window(app, std::nullopt, "login", "/login", std::nullopt);
            !built)
            return Err(std::move(built).error());
    }
    // The hand-over may have ended while the window was built.
    if (!lifecycle->is_handover_for(token)) return false;
    // `allow_login` has to be true here, since the logout in progress would otherwise keep Login
    // hidden. Success also covers a Login window that was put on the pending list.
    if (auto shown = apply_window_order(app, "login", true); !shown)
        return Err(std::move(shown).error());
    return true;
}

void abort_irreversible_logout(const AppHandle& app, ShutdownOutcome outcome) {
    // Done before the claim, so Main takes no more input even when the exit is deferred to a
    // hand-over.
    if (outcome != ShutdownOutcome::Completed) disable_main_for_logout(app);
    auto lifecycle = app.state<application_services::AppLifecycleCoordinator>();
    if (lifecycle->claim_terminal_exit() == application_services::TerminalExitClaim::Deferred)
        return;
    logout_restore_failure(app, outcome);
}

void abort_logout_handover(const AppHandle& app, std::uint64_t token, ShutdownOutcome outcome) {
    // A token that no longer escalates does nothing, so a late failure of an old hand-over cannot
    // end the program.
    if (app.state<application_services::AppLifecycleCoordinator>()->escalate_to_terminal(token))
        logout_restore_failure(app, outcome);
}

void logout_restore_failure(const AppHandle& app, ShutdownOutcome outcome) {
    lib::logging::log_fields(
        lib::logging::Level::Error, kWindowManagerLog,
        "[WindowAPI] Logout crossed the worker-shutdown boundary and cannot safely restore Main; "
        "exiting Halvo in three seconds.",
        {{"outcome", std::string(shutdown_outcome_name(outcome))}});
    outbound_events::emit_websocket_error(app,
                                          error::api_error_from_code("LO0002").with_key("LO0002"));
    // The exit waits in a task of its own, which leaves the error time to reach the user and lets
    // the caller return. The handle is captured by copy because the task outlives this call.
    app.runtime()
        .spawn(async::co_invoke([app]() -> boost::asio::awaitable<void> {
            co_await async::sleep_for(kLogoutFailureExitDelay);
            app.shell().exit(kLogoutFailureExitCode);
        }))
        .detach();
}

ozmira_shared::Result<void> apply_window_order(const AppHandle& app, const std::string& label,
                                               bool allow_login) {
    // The deferred window is not put on the pending list either, so a later flush will not show
    // it; `open_login_window` has to ask again with `allow_login`.
    if (label == "login" && !allow_login && logout_in_progress(app)) {
        OZ_LOG_DEBUG(kVisibilityLog,
                     "[WindowOrder] Deferring Login visibility until logout commits.");
        return Ok;
    }
    auto order = app.state<state::workspace_state::WindowOrderState>();
    auto& shell = app.shell();
    // A local copy of the order: `entry` points into it and stays valid while the calls below
    // change the pending list.
    const auto entries = order->entries_by_z();
    const std::size_t total = entries.size();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& e) { return e.label == label; });
    if (entry == entries.end()) {
        OZ_LOG_WARN(kVisibilityLog, "[WindowOrder] ⚠️ ‘{}’ not found in order state",
                    label);
        return Ok;
    }
    const auto visible = order->visible_entries(shell);
    const std::size_t pending = order->pending_snapshot().size();
    std::uint32_t top_visible = 0;
    for (const auto& v : visible) {
        top_visible = std::max(top_visible, v.z_index);
        if (v.label == label) {
            // The page and the fallback may both ask for one window. The second finds it visible
            // and only clears a leftover pending entry.
            order->remove_pending_label(label);
            OZ_LOG_DEBUG(kVisibilityLog, "[WindowOrder] '{}' (z={}) already visible — skipping",
                         label, entry->z_index);
            return Ok;
        }
    }
    // The next position without a gap: with windows at 1 and 2 visible it is 3, so a window at 3
    // or below is shown and one at 4 has to wait.
    const std::uint32_t expected = visible.empty() ? 1 : top_visible + 1;
    // Stops the waiting when nobody is left to wait for. With 2 visible, 1 pending and a total of
    // 4, the sum 2 + 1 + 1 reaches 4 and the window is shown despite a gap; with a total of 5 it
    // would wait.
    const bool everything_else_waits = visible.size() + pending + 1 >= total;
    if (entry->z_index > expected && !everything_else_waits) {
        OZ_LOG_DEBUG(kVisibilityLog, "[WindowOrder] '{}' (z={}) pending — waiting for z={}", label,
                     entry->z_index, expected);
        order->upsert_pending(*entry);
        return Ok;
    }
    order->remove_pending_label(label);
    // A label can be in the order while the shell has no such window. The show is then skipped,
    // but the flush below still runs, so the windows waiting above are not held up.
    if (shell.has_window(label)) {
        (void)shell.set_minimized(label, false);
        if (auto shown = shell.show(label); !shown)
            return Err(state::window_cleanup_error(shown.error()));
        OZ_LOG_INFO(kVisibilityLog,
                    "[WindowOrder] 🪟 '{}' shown (z={}) [visible={}/{}, pending={}]", label,
                    entry->z_index, visible.size() + 1, total, pending);
    }
    return flush(app, everything_else_waits);
}

ozmira_shared::Result<void> show_window_by_label(const AppHandle& app,
                                                 const dtos::window_dtos::WindowLabelRequest& req) {
    // A page that mounted answers again (one reloaded after its process ended).
    if (auto runtime = app.try_state<state::AppRuntime>())
        runtime->forget_page_process_ended(req.window_label);
    // With `allow_login` false, a Login page that mounts during a logout does not reveal its
    // window early.
    return apply_window_order(app, req.window_label, false);
}

void persist_settings_after_login_close(const AppHandle& app) {
    // Without a commit coordinator there is no queue to write through, so nothing is started.
    if (!app.try_state<settings_services::SettingsCommitCoordinator>()) return;
    app.runtime()
        .spawn(async::co_invoke([app]() -> boost::asio::awaitable<void> {
            // The close does not wait for this write, so a failure has no caller to return to and
            // is only logged.
            auto written = co_await settings_services::run_settings_commit_queued(app);
            if (written) {
                OZ_LOG_INFO(kWindowManagerLog, "✅ SettingsState persisted after login close");
            } else {
                OZ_LOG_ERROR(kWindowManagerLog,
                             "❌ Failed to persist SettingsState after login close: {}",
                             error::to_display_string(written.error()));
            }
        }))
        .detach();
}

}  // namespace ozmira_halvo::services::window_services
