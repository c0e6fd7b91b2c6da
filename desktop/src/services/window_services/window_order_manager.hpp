// The window order's operations that touch windows, start tasks or log: a window's place when it
// is built, the focus batches, the showing of the windows waiting in stacking order, and the
// `WindowFile` record of a window for its workspace's "workspace.json".
//
// Focus changes are applied in batches: the first label queued starts one task, which waits
// 1000 ms (the runtime's clock) and then moves every queued label to the top, the most recently
// focused frontmost; a tenth distinct label applies the batch at once. A label focused several
// times meanwhile counts once, at its latest place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "infra/persistence/dtos/window_file.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::window_services {

inline constexpr std::size_t kFocusQueueLimit = 10;
inline constexpr std::chrono::milliseconds kFocusDebounce{1000};

// Gives a newly built window its place and returns it: the stored position when there is one
// (`snapshot_z`, replacing any earlier entry of the label), otherwise the top (a label already
// registered keeps its position and takes the flag). Never fails.
ozmira_shared::Result<std::uint32_t> register_window(const platform::shell::AppHandle& app,
                                                     const std::string& label, bool always_on_top,
                                                     std::optional<std::uint32_t> snapshot_z);

// A window gained focus (on the shell's main thread). Never fails.
ozmira_shared::Result<void> record_focus(const platform::shell::AppHandle& app,
                                         const std::string& label);

// Shows the windows waiting in the pending list, lowest position first: without `force` only the
// unbroken run of positions directly above the frontmost visible window (a gap stops it, the rest
// wait for a later flush); with `force` every pending window that exists and is hidden. A pending
// window that is already visible, or gone, stays pending. The first show that fails stops the
// flush with "WN0003" ("detail": the shell's text), logged; the windows shown before stay shown.
// Blocking: it asks the shell.
ozmira_shared::Result<void> flush(const platform::shell::AppHandle& app, bool force);

// The record of the window for its workspace: taken from the live window
// (`window_file_from_window`; its error is returned), or, when no window has the label, only the
// label with `persist_workspace` true; `z_index` and `always_on_top` from the window order, where a
// label without an entry is registered on top now. A position of 0 is written as 1. Blocking.
ozmira_shared::Result<infra::persistence::dtos::WindowFile> window_file_snapshot(
    const platform::shell::AppHandle& app, const std::string& label);

// The live window's title, route, logical position and size (none while it is minimized) and
// maximized state; `z_index` 0 and `always_on_top` false, for `window_file_snapshot` to fill.
// "WN0004" ("detail": the shell's text), logged, when the title, the address or the geometry
// cannot be read. Blocking.
ozmira_shared::Result<infra::persistence::dtos::WindowFile> window_file_from_window(
    const platform::shell::AppHandle& app, const std::string& label);

}  // namespace ozmira_halvo::services::window_services
