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

// Decides a window's close request. The close goes ahead; the window's generation is fenced so
// that nothing can be tied to the closing window any more, and its market-data ownership is
// released.
void handle_window_close_requested(const platform::shell::AppHandle& app, const std::string& label,
                                   platform::shell::CloseRequest& request);

// The command a page calls once it has mounted: shows the window `req` names.
ozmira_shared::Result<void> show_window_by_label(const platform::shell::AppHandle& app,
                                                 const dtos::window_dtos::WindowLabelRequest& req);

}  // namespace ozmira_halvo::services::window_services
