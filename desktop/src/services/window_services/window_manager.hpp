// The window factory and what surrounds it: every window of the program is born in
// `open_app_window`, hidden, with the page route of its kind and a script that hands its page the
// application settings (`window.__APP_SETTINGS__`) and its bootstrap context
// (`window.__WINDOW_BOOTSTRAP__`) before the page's own scripts run, on every load. The page shows
// its window once it has mounted (`show_window_by_label`); a task shows it anyway when the page
// never does. Also here: a front end's request to open a window, the close-request decision.
//
// The factory holds no lock of its own across its steps: two calls for one label are kept apart
// only by the existence check. It may be called from the shell's main thread and from any other
// (its shell calls are carried to the main thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/workspace_dm/window_dm.hpp"
#include "dtos/window_dtos/window_dto.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_types.hpp"

namespace ozmira_halvo::services::window_services {

inline constexpr double kDefaultWindowWidth = 1200;
inline constexpr double kDefaultWindowHeight = 800;
// A stored size is used only from this on, a stored coordinate only above the floor.
inline constexpr double kSmallestStoredWindowSide = 200;
inline constexpr double kStoredCoordinateFloor = -10000;
inline constexpr std::chrono::seconds kStartupReadyFallback{3};
inline constexpr std::chrono::seconds kRequestedWindowReadyFallback{5};

// The script every window runs before its page: the application settings (`settings_json`,
// compact JSON) and the window's bootstrap context (`context_json`, or "null").
std::string window_bootstrap_script(std::string_view settings_json, std::string_view context_json);

// The settings a new window's page starts from, as compact JSON: the application settings and
// "settingsRevision".
std::string window_settings_json(const platform::shell::AppHandle& app);

// Opens one window hidden and gives it its place:
//   - with stored `options`: their label, route ("/main" when none), title (the label when none),
//     size (each side that is finite and at least 200, else 1200 x 800), position (when both
//     coordinates are finite and above -10000, else centred on the window's monitor), maximized or
//     restored as stored, and its stacking position and always-on-top flag (a position of 0: on
//     top). A record stored minimized opens at 1200 x 800, centred, not minimized.
//   - without: `label`, `route` (else "/main"), 1200 x 800 centred, maximized exactly when the
//     label is "main", on top of the window order.
// Success, changing nothing (not even the title), when a window with the label exists. A failed
// build is "WN0001" ("detail": the shell's text, "window_id": the label), logged, and the window
// generation taken for it is forgotten. Failures to place, size or maximize the window are
// dropped without a word; the window keeps what it got.
ozmira_shared::Result<void> open_app_window(
    const platform::shell::AppHandle& app,
    const std::optional<infra::persistence::dtos::WindowFile>& options, const std::string& label,
    const std::optional<std::string>& route,
    std::optional<domain::workspace_dm::WindowContext> context);

// A front end's request for a window, on the shell's main thread: an existing label answers at
// once; otherwise the request's options and its context (in the active workspace) are built, the
// window is marked in or out of the workspace snapshot as the request says (a label left out
// stays out until a later request says otherwise) and opened. A context that cannot be read back
// is "WN0005" ("detail": the reader's text), logged, with nothing else touched; a failed open
// leaves no mark for a label that still has no window, and its error is returned as it is.
ozmira_shared::Result<dtos::window_dtos::OpenWindowResponse> open_window_from_request(
    const platform::shell::AppHandle& app, const dtos::window_dtos::OpenWindowRequest& request);

// After `delay`, shows the window when it still exists and is hidden because its page never
// reported ready. Returns at once; the wait runs as a task.
void spawn_window_operation(const platform::shell::AppHandle& app, std::string label,
                            std::chrono::milliseconds delay);

// How a graceful shut-down ended (window_shutdown.hpp). The logout failure operations below
// receive and log it.
enum class ShutdownOutcome : std::uint8_t {
    Completed,
    // Logout only: the worker step did not finish cleanly; nothing after it ran.
    WorkerShutdownIncomplete,
    // Logout only: a window was still open after its destroy request.
    WindowCleanupIncomplete,
    // The hand-off's deadline passed before the sequence ended.
    TimedOut,
};
std::string_view shutdown_outcome_name(ShutdownOutcome outcome);

inline constexpr std::chrono::seconds kHandoffDeadline{10};
inline constexpr std::chrono::milliseconds kHandoffCloseWait{500};
inline constexpr std::chrono::seconds kLogoutFailureExitDelay{3};
inline constexpr int kLogoutFailureExitCode = 1;

// Decides a window's close request, on the shell's main thread; anything longer than the decision
// runs as a task. In the order of the checks:
//   - Login during a logout hand-over: refused;
//   - Login: closes, and the settings are saved;
//   - a window the program is closing itself (the mark is consumed): closes, its generation
//     fenced and its close approval revoked;
//   - Main, not yet approved, no logout: refused, and its page is asked to confirm the exit
//     ("frontend:window:close-requested"); when that page's process has ended there is nobody to
//     ask, so the exit runs as if confirmed;
//   - Main during a logout: refused; the first request approves it and starts the logout's
//     shut-down, later ones are duplicates;
//   - Main already approved (an exit under way): refused as a duplicate;
//   - any other window during a logout: closes, its generation fenced, its approval revoked;
//   - any other window: closes; its generation is fenced and its market data and cached panel
//     state are released.
void handle_window_close_requested(const platform::shell::AppHandle& app, const std::string& label,
                                   platform::shell::CloseRequest& request);

// The Main window's page confirmed the exit: only for the window "main" and only while the
// lifecycle is Idle (it becomes Terminal). Starts the exit's hand-off task and returns true
// without waiting for it; false changes nothing.
bool confirm_main_window_close(const platform::shell::AppHandle& app, const std::string& label);

// ---- the windows of a logout

// True when there is no Main window; false once its close was requested (the close-request
// handler takes it from there); "WN0003" when the request could not be sent.
ozmira_shared::Result<bool> close_main_for_logout(const platform::shell::AppHandle& app);
// Marks the window as closed by the program (its approval revoked), then, while the logout of
// `token` is current, requests its close. True: the logout is stale (nothing requested).
bool final_logout_close(const platform::shell::AppHandle& app, const std::string& label,
                        std::uint64_t token);
// Leaves Main on screen without input while an irreversible logout ends; a failure is logged.
void disable_main_for_logout(const platform::shell::AppHandle& app);
// During the hand-over of `token`: builds the Login window when there is none and shows it in
// stacking order. False when the hand-over is no longer that logout's (before or after the
// build); the factory's or the show's error.
ozmira_shared::Result<bool> open_login_window(const platform::shell::AppHandle& app,
                                              std::uint64_t token);
// A logout that cannot be undone failed: Main disabled (unless the outcome is Completed), then
// the terminal exit claimed; unless a hand-over defers it, `logout_restore_failure`.
void abort_irreversible_logout(const platform::shell::AppHandle& app, ShutdownOutcome outcome);
// The hand-over of `token` failed: when it escalates to Terminal, `logout_restore_failure`.
void abort_logout_handover(const platform::shell::AppHandle& app, std::uint64_t token,
                           ShutdownOutcome outcome);
// Tells the user ("LO0002" on "sys:error") and ends the program with exit code 1 three seconds
// later (the runtime's clock).
void logout_restore_failure(const platform::shell::AppHandle& app, ShutdownOutcome outcome);

// ---- visibility in stacking order

// Shows the window only when every window below it is visible or waiting; otherwise it waits in
// the window order's pending list, and the windows waiting above a shown one follow it. Login
// stays hidden during a logout unless `allow_login`. A label without a place in the order is
// warned of and shown nowhere. "WN0003" when showing fails (the window leaves the pending list).
// Blocking: it asks the shell.
ozmira_shared::Result<void> apply_window_order(const platform::shell::AppHandle& app,
                                               const std::string& label, bool allow_login);

// The command a page calls once it has mounted: shows the window `req` names, in stacking order.
ozmira_shared::Result<void> show_window_by_label(const platform::shell::AppHandle& app,
                                                 const dtos::window_dtos::WindowLabelRequest& req);

// After the Login window closed: the current settings written through the settings commit queue,
// as a task.
void persist_settings_after_login_close(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::window_services
