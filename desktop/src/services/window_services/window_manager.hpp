// The window manager, in the form start-up needs until the window subsystem is built: the window
// factory for windows without stored options, the fallback that shows a window whose page never
// reported ready, the close-request decision, and the show that a page asks for once it has
// mounted.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_types.hpp"

namespace ozmira_halvo::services::window_services {

inline constexpr double kDefaultWindowWidth = 1200;
inline constexpr double kDefaultWindowHeight = 800;

// The script every window runs before its page: the application settings (`settings_json`,
// compact JSON) and the window's bootstrap context (`context_json`, or "null").
std::string window_bootstrap_script(std::string_view settings_json, std::string_view context_json);

// Builds the window hidden with its route, 1200 x 800, centred on its monitor, maximized exactly
// when the label is "main", and registers it on top of the window order. Success without doing
// anything when a window with the label exists. A failed build is "WN0001" with "detail" (the
// shell's error) and "window_id", logged.
ozmira_shared::Result<void> open_app_window(const platform::shell::AppHandle& app,
                                            const std::string& label, const std::string& route);

// After `delay`, shows the window when it still exists and is hidden because its page never
// reported ready. Returns at once; the wait runs as a task.
void spawn_window_operation(const platform::shell::AppHandle& app, std::string label,
                            std::chrono::milliseconds delay);

// The shown-anyway step itself (the task's body after its delay). Blocking (it waits for the
// shell's main thread); run it off that thread.
void frontend_ready_fallback(const platform::shell::AppHandle& app, const std::string& label);

// Decides a window's close request. The close goes ahead; the window's generation is fenced so
// that nothing can be tied to the closing window any more, and its market-data ownership is
// released.
void handle_window_close_requested(const platform::shell::AppHandle& app, const std::string& label,
                                   platform::shell::CloseRequest& request);

// The command a page calls once it has mounted: shows its window.
ozmira_shared::Result<void> show_window_by_label(const platform::shell::AppHandle& app,
                                                 const std::string& label);

}  // namespace ozmira_halvo::services::window_services
