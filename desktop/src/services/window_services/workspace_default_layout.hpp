// The first page layouts of a workspace: the Main window's "dashboard" page in the Classic
// arrangement (the watchlist across the top; order entry and a tab group of orders, positions and
// trade fills below it) and a one-panel page for each of eight further sidebar pages. Written only
// into a workspace that has no "dockview.json" (nor a readable backup of one): a layout the user
// has is never replaced.
#pragma once

#include <filesystem>
#include <string_view>

#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::services::window_services {

// Seeds the file at `path` (a workspace's "dockview.json") for `workspace_id`, stored as given,
// when there is none. A load error is returned and nothing is written; the write is atomic.
ozmira_shared::Result<void> default_workspace_layout(const std::filesystem::path& path,
                                                     std::string_view workspace_id);

// A page holding one panel in one group that fills a 1720 by 940 grid.
ozmira_shared::codec::Value single_panel_layout(std::string_view panel_id,
                                                std::string_view content_component,
                                                std::string_view title);

}  // namespace ozmira_halvo::services::window_services
