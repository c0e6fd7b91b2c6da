// Window-registry operations that also talk to the web-view shell.
//
// They take the shell as a template parameter and use only `has_window(label)` (bool),
// `close(label)` (a close request that raises the window's close-requested event, never a forced
// destroy; a result whose error has a display text) and `window_labels()`, so the shell layer
// satisfies them as it is and tests hand in a small stand-in.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "infra/persistence/dtos/timestamps.hpp"
#include "infra/persistence/dtos/window_file.hpp"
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
ozmira_shared::Result<void> close_window_programmatically(AppRuntime& runtime, Shell& shell,
                                                          std::string_view label) {
    if (!shell.has_window(label)) return {};
    runtime.note_closing_window(label);
    auto closed = shell.close(label);
    if (!closed)
        return ozmira_shared::Err(
            window_cleanup_error(ozmira_shared::error::cause_display_text(closed.error())));
    return {};
}

// The workspace file of the windows the shell has now: the windows that take part in workspace
// persistence and whose record `window_file_snapshot(label)` (a Result of `WindowFile`) can build
// with `persist_workspace` set, in no particular order (each record carries its z-order), stamped
// with the current UTC time. A window whose record cannot be built is left out; this never fails.
template <class Shell, class WindowFileSnapshot>
infra::persistence::dtos::WorkspaceFile snapshot_workspace_file(
    const AppRuntime& runtime, Shell& shell, std::string workspace_id, std::string name,
    WindowFileSnapshot&& window_file_snapshot) {
    infra::persistence::dtos::WorkspaceFile file;
    file.workspace_id = std::move(workspace_id);
    file.name = std::move(name);
    for (const auto& label : shell.window_labels()) {
        if (!runtime.is_workspace_persisted(label)) continue;
        auto record = window_file_snapshot(label);
        if (!record || !record->persist_workspace) continue;
        file.windows.push_back(std::move(*record));
    }
    file.timestamps = infra::persistence::dtos::Timestamps::now();
    return file;
}

}  // namespace ozmira_halvo::state
