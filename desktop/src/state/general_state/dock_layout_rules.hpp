// What the back end reads of the front end's serialized dock layouts when it hands stored layouts
// back (a restore, a read of one of Main's pages): which panels a layout holds, the Main page a
// moved panel came from, and a layout without one panel. Beyond these it stores layouts as they
// came.
//
// A serialized layout (the front end's docking library's form) is an object: "panels" by panel id
// (each with its "params"), "grid" (a tree of branches and leaves, each leaf a group with its
// "views" and "activeView"), optional "floatingGroups" and "popoutGroups" (each with a group as
// its "data"), and "activeGroup".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/value.hpp"
#include "state/general_state/dockview_state.hpp"

namespace ozmira_halvo::state::general_state {

// The parameter a panel carries once a move took it out of one of Main's pages, where it started:
// that page's layout key (the front end sets it as the panel leaves, and it stays on later moves).
inline constexpr std::string_view kHomePageParam = "homePage";

// The ids of the layout's panels (the names of its "panels" object); none for anything else.
std::vector<std::string> layout_panel_ids(const ozmira_shared::codec::Value& layout);

// Whether the layout holds a panel.
bool layout_holds_panels(const ozmira_shared::codec::Value& layout);

// Whether the layout is one the moves emptied: an object whose "panels" is an empty object.
bool layout_emptied(const ozmira_shared::codec::Value& layout);

// Whether a panel of the windows' layouts came out of Main's page `page_key`.
bool holds_panel_from_page(const std::vector<const WindowLayouts*>& windows,
                           std::string_view page_key);

// The layout without the panel, as the front end saves one before it lets a panel go: the panel
// leaves "panels" and the views of every group; a group left without views leaves the grid (and a
// branch left without children with it), the floating and the popout groups; the first group left
// becomes active when the active one went.
void remove_layout_panel(ozmira_shared::codec::Value& layout, std::string_view panel_id);

}  // namespace ozmira_halvo::state::general_state
