// Window-registry operations that also talk to the web-view shell.
//
// They take the shell as a template parameter and use only `has_window(label)` (bool) and
// `close(label)` (a close request that raises the window's close-requested event, never a forced
// destroy; a result whose error has a display text), so the shell layer satisfies them as it is
// and tests hand in a small stand-in.
#pragma once

#include <string>
#include <string_view>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/result.hpp"
#include "state/app_runtime.hpp"

namespace ozmira_halvo::state {

// "WN0003" with the shell's error text in "detail"; logged as an error.
ozmira_shared::error::ApiError window_cleanup_error(std::string_view shell_error);

// Closes a window on the program's behalf: nothing to do (success) when no window has the label;
// otherwise marks the close as the program's own (so the close-request handler does not hold it
// back for the user's confirmation) and asks the shell to close the window. A refused request is
// "WN0003"; the mark then stays until the window's next close request consumes it.
template <class Shell>
ozmira_shared::Result<void> close_window_programmatically(AppRuntime& runtime, Shell& shell, std::string_view label) {
    if (!shell.has_window(label)) return {};
    runtime.note_closing_window(label);
    auto closed = shell.close(label);
    if (!closed) return ozmira_shared::Err(window_cleanup_error(ozmira_shared::error::cause_display_text(closed.error())));
    return {};
}

}  // namespace ozmira_halvo::state
