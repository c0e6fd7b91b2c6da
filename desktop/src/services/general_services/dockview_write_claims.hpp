// What a dock layout save claims before it may touch the cache: the fixed size limits of one save
// and one claim per panel of its layouts, so that the page guard can check every page the save
// would store. Only two things are read inside a layout: its member "panels" (an object of panels
// by panel id) and, in each panel, the text at "/params/panelTransferRevision" (the write revision
// the page got when its panel moved into the window). Everything else is the front end's.
//
// The limits bound the work a save does under the cache's write lock (at most 128 layouts and
// 4,096 registry look-ups) and what one window can make the program hold.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "dtos/general_dtos/dockview_dto.hpp"

namespace ozmira_halvo::services::general_services {

inline constexpr std::size_t kMaxDockviewTextBytes = 256;
inline constexpr std::size_t kMaxDockviewLayoutsPerSave = 128;
inline constexpr std::size_t kMaxDockviewPanelsPerSave = 4096;

// One panel a save would store: its page key (workspace, window, layout key standing for the dock
// key, panel id) and the write revision it carries, if any. Views into the save's request, which
// must outlive the claims.
struct PanelWriteClaim {
    std::string_view workspace_id;
    std::string_view window_label;
    std::string_view layout_key;
    std::string_view panel_id;
    std::optional<std::string_view> write_revision;
};

// The claims of `save`, or none when it breaks a limit: a label, workspace id, layout key, panel id
// or write revision over 256 bytes, more than 128 layouts, more than 4,096 panels in all. A layout
// that is no object, or whose "panels" is missing or no object, claims nothing; a revision that is
// no string counts as none.
std::optional<std::vector<PanelWriteClaim>> dockview_write_claims(
    const dtos::general_dtos::DockviewLayoutDto& save);

}  // namespace ozmira_halvo::services::general_services
