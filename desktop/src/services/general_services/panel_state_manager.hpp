// The panel state cache's services: the page's writes of one panel's UI or data part and the
// read of a window's panels (the three panel state commands call them), and the moves between
// the cache and the active workspace's "panels.json".
//
// The page guard. A write names the workspace the page believed active; one for another workspace
// is answered with success and dropped, so a late save from a window's previous workspace never
// lands in the new one. A page that the panel transfer registry knows (its panel moved between
// windows) must carry the write revision the registry holds for it, and a retired page (moved
// away, its window closed) takes only a clearing write with that revision. A write reads the
// registry's epoch before it waits for the cache and is refused when a sign-in advanced the epoch
// in between, so nothing of an earlier session lands in the new one. Lock order: the cache's lock,
// then the registry's mutex, held briefly and never while waiting for anything.
//
// Tombstones. A write that leaves a panel with neither part removes it and remembers its key; a
// later write for that key is dropped unless the registry knows the page (a panel moving into the
// window) or a load brings the key back, so a page that left the window cannot revive it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/general_dtos/panel_state_dto.hpp"
#include "dtos/window_dtos/window_dto.hpp"
#include "infra/persistence/dtos/panels_state_file.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/general_services/dockview_write_claims.hpp"
#include "state/window_state/panel_transfer_state.hpp"

namespace ozmira_halvo::services::general_services {

inline constexpr std::string_view kPanelStateLog =
    "ozmira_halvo::services::general_services::panel_state_manager";

// "WN0001.panelTransferStaleWrite": the page moved, belongs to a closed window or to an earlier
// session. Also the dock layout writes' refusal.
ozmira_shared::error::ApiError page_moved_error();
// "WN0001.panelTransferStateUnavailable", for the dock layout writes' callers that name it.
ozmira_shared::error::ApiError page_state_unavailable_error();

// The registry's epoch, read under its mutex for this call alone.
std::uint64_t read_panel_transfer_epoch(state::window_state::PanelTransferState& transfers);

// Whether the registry knows the page (true) or not (false, also without a registry), or
// `page_moved_error` when the write must not land: a known page needs its recorded revision (text
// equal), and a retired one takes only a clearing write with it. The caller holds the registry's
// mutex.
ozmira_shared::Result<bool> check_page_state(
    const state::window_state::PanelIdentityRegistry* registry,
    const state::window_state::PanelKey& page, const std::optional<std::string>& write_revision,
    bool clearing);

// The bounds of the panel state, those of a dock layout save: a text of a write (window label,
// workspace id, layout key, panel id, component name, write revision) of at most 256 bytes, and a
// workspace that holds at most 4,096 panels, as many as one dock layout save may hold (and as many
// tombstones: a new one then takes the place of one held). Its "panels.json" holds only keys the
// cache holds.
inline constexpr std::size_t kMaxPanelStateTextBytes = kMaxDockviewTextBytes;
inline constexpr std::size_t kMaxPanelStatesPerWorkspace = kMaxDockviewPanelsPerSave;

// A page's write of a panel's UI part or data part: the part replaced whole (or removed with the
// clear flag, which wins over a part in the same request), the component name replaced when
// given. Success also when the write was dropped (another workspace, a tombstone). A write over
// the bounds above (a text too long, or a new panel for a workspace that holds the most) is refused
// with the dock layouts' "WN0001.layoutUpdateTooLarge" before the cache is touched.
boost::asio::awaitable<ozmira_shared::Result<void>> write_panel_ui_state(
    platform::shell::AppHandle app, dtos::general_dtos::PanelStateUiUpdateDto update);
boost::asio::awaitable<ozmira_shared::Result<void>> write_panel_data_state(
    platform::shell::AppHandle app, dtos::general_dtos::PanelStateDataUpdateDto update);

// The window's panels in the active workspace, each with the write revision the registry holds
// for its page; none when the window has no panel there.
boost::asio::awaitable<std::optional<dtos::general_dtos::PanelSnapshotMapDto>>
read_window_panel_state(platform::shell::AppHandle app, std::string window_label);

class PanelStateManager {
public:
    // Writes the active workspace's panels of the windows open now to its "panels.json" (all of
    // them when no window is open): the stored entries of those windows are replaced, a stored
    // entry of a window not open stays as stored, and one whose key the cache no longer holds goes.
    // Nothing is written when the cache holds nothing for the workspace or nothing of an open
    // window. The store's reading and writing errors come back unchanged; the cache is never
    // changed.
    static boost::asio::awaitable<ozmira_shared::Result<void>> persist(
        platform::shell::AppHandle app);
    // The same with the open windows' labels given, for callers that hold the shell's main thread
    // or took the labels before closing windows.
    static boost::asio::awaitable<ozmira_shared::Result<void>> persist_for_windows(
        platform::shell::AppHandle app, std::vector<std::string> open_windows);
    // The same from a thread that may block and is no runtime worker (the shut-down's window
    // cache step, the exit sequence on the shell's main thread): the cache is copied by a task,
    // waited for at most 5 seconds (`page_state_unavailable_error` past them), and the file is
    // written on the calling thread. Never waits for the shell.
    static ozmira_shared::Result<void> persist_blocking(
        const platform::shell::AppHandle& app, const std::vector<std::string>& open_windows);
};

// Reads the active workspace's "panels.json" and replaces the workspace's panels and tombstones in
// the cache with it (no file: the workspace is left without either). A reading error leaves the
// cache as it was. The stored record comes back for the caller that gives reopened windows their
// first panel state.
boost::asio::awaitable<
    ozmira_shared::Result<std::optional<infra::persistence::dtos::PanelsStateFile>>>
load_workspace_panel_state(platform::shell::AppHandle app);

// Drops a closed window's share of the active workspace's cache: its panels (window label equal
// byte for byte) and its tombstones (the label itself, or starting with the label and ":"), so a
// window labelled "popup-1" leaves "popup-10" alone. Run as a task of its own.
boost::asio::awaitable<void> clear_window_panel_state(platform::shell::AppHandle app,
                                                      std::string label);

// Forgets what guards the panels of a dock that the moves emptied and that starts anew from its
// default panels (Main's page whose moved panels are gone): the registry's pages of the dock and
// of its panels' children, and the tombstones under their keys, so that the default panels, which
// carry the ids the moved ones had there, keep their state and their layout as on a first start.
// Lock order as a write's: the cache's lock, then the registry's mutex.
boost::asio::awaitable<void> release_emptied_dock(platform::shell::AppHandle app,
                                                  std::string workspace_id,
                                                  std::string window_label,
                                                  std::string dockview_key);

// The workspace's "panels.json"; its folder is created first (a failure there shows in the read or
// write that follows).
ozmira_shared::Result<std::filesystem::path> panels_file_path(const platform::shell::AppHandle& app,
                                                              std::string_view workspace_id);

}  // namespace ozmira_halvo::services::general_services
