// The dock layout cache's services: the save protocol the three dock layout commands run (a token
// per save, the save under it, the read of one layout), and the moves between the cache and a
// workspace's "dockview.json".
//
// A save is accepted only with the newest token issued to the window that sends it, for that
// window, for the workspace that is active, within the size limits (dockview_write_claims.hpp) and
// when no panel it holds has moved away from the window (the page guard of the panel state
// writes: the registry's revision of each known page, and its epoch read before the cache's lock
// and compared under the registry's mutex, taken after the cache's lock and held briefly). A save
// for another workspace is answered with success and dropped, so late saves of a window's
// previous workspace never land in the new one. No file is read or written under the cache's lock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/general_dtos/dockview_dto.hpp"
#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::general_services {

inline constexpr std::string_view kDockviewManagerLog =
    "ozmira_halvo::services::general_services::dockview_manager";

// "WN0001.layoutSaveExpired": the token is not the window's current one (superseded, used,
// withdrawn, unreadable), the save names another window, or no token is left to issue.
ozmira_shared::error::ApiError dockview_save_expired_error();
// "WN0001.layoutUpdateTooLarge": a save over the size limits, or no room for another token holder.
ozmira_shared::error::ApiError dockview_layout_too_large_error();

// A new save token for the calling window, as decimal text ("1" first). Tokens of windows that are
// no longer open go first (and stay gone on a refusal); a window without a token is refused while
// 128 others hold one.
boost::asio::awaitable<ozmira_shared::Result<std::string>> begin_dockview_layout_save(
    platform::shell::AppHandle app, std::string window_label);

// Stores the calling window's layouts under its token, key by key (keys it does not send stay).
// Success also when the save was dropped (another workspace) or carried no layouts (its token is
// then left unused). A refused token, claim or epoch leaves the cache and the token as they were.
boost::asio::awaitable<ozmira_shared::Result<void>> update_dockview_layout(
    platform::shell::AppHandle app, std::string window_label,
    dtos::general_dtos::DockviewLayoutDto save, std::string save_token);

// The layout of one window under one key in the active workspace: from the cache, else from the
// workspace's "dockview.json" (read outside the lock, not put into the cache); none when neither
// has it. A page of Main that the moves emptied (its layout holds no panel) comes back so only
// while an open window's layout holds a panel taken out of it; otherwise none, so that the page
// starts from its default panels, and what guarded the panels that left it goes
// (`release_emptied_dock`). The file's reading errors come back unchanged.
boost::asio::awaitable<
    ozmira_shared::Result<std::optional<dtos::general_dtos::DockviewSingleLayoutDto>>>
get_window_dockview_layout_for_key(platform::shell::AppHandle app,
                                   dtos::general_dtos::DockviewLayoutStateRequest req);

class DockviewManager {
public:
    // Writes the active workspace's cached layouts to its "dockview.json", merged key by key over
    // what the file holds, for the windows open now: a window's cached layout wins over its stored
    // one under the same key, an open window the cache does not know keeps its stored layouts, and
    // a window not open leaves the file. With no window open at all (a shut-down after the windows
    // went) nothing stored is dropped: every stored window stays and every cached one is merged in.
    // Nothing is written when the cache holds nothing for the workspace. The store's reading and
    // writing errors come back unchanged (nothing written after a reading error); the cache is
    // never changed.
    static boost::asio::awaitable<ozmira_shared::Result<void>> persist(
        platform::shell::AppHandle app);
    // The same with the open windows' labels given.
    static boost::asio::awaitable<ozmira_shared::Result<void>> persist_for_windows(
        platform::shell::AppHandle app, std::vector<std::string> open_windows);
    // The same from a thread that may block and is no runtime worker (the shut-down's window
    // cache step, the exit sequence on the shell's main thread): the cache is copied by a task,
    // waited for at most 5 seconds, and the file is written on the calling thread. Never waits for
    // the shell.
    static ozmira_shared::Result<void> persist_blocking(
        const platform::shell::AppHandle& app, const std::vector<std::string>& open_windows);
};

// Installs a record read from the "dockview.json" of workspace `opened_id` as that workspace's
// layouts (replacing them whole; other workspaces stay) and withdraws every save token. The
// window labels are the record's keys; a record naming another workspace is installed under
// `opened_id` all the same, with a WARN, since the folder it was read from decides. Its callers
// (the sign-in's start-up, a switch) fail with an install's error, should one ever have any.
boost::asio::awaitable<ozmira_shared::Result<void>> hydrate_dockview_cache(
    platform::shell::AppHandle app, std::string opened_id,
    infra::persistence::dtos::AllWindowsDockviewLayoutFile record);

// The active workspace's "dockview.json" read and, when there is one, installed with
// `hydrate_dockview_cache` under the active id: what the sign-in's start-up and a switch into a
// workspace do. Whether a file was found; its reading error leaves the cache as it was.
boost::asio::awaitable<ozmira_shared::Result<bool>> load_workspace_dockview_layouts(
    platform::shell::AppHandle app);

// The sign-in's step: the active workspace's "dockview.json" installed, or, when it has none or it
// cannot be read (logged; the file is left as it is), every workspace's layouts emptied (the
// tokens stay), so that no layout the user before left in memory reaches this one.
boost::asio::awaitable<void> open_dockview_layouts_at_sign_in(platform::shell::AppHandle app);

// The workspace's "dockview.json"; its folder is created first (a failure there shows in the read
// or write that follows).
ozmira_shared::Result<std::filesystem::path> dockview_file_path(
    const platform::shell::AppHandle& app, std::string_view workspace_id);

}  // namespace ozmira_halvo::services::general_services
