// What a restore opens of a workspace's stored windows and hands them of its stored dock layouts
// (`settle_restored_workspace`): one place for each moved panel, no empty pop-up, and Main's pages
// the moves emptied back to their default panels where nothing taken out of them is restored.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ozmira_shared/utils/logging.hpp"
#include "services/window_services/workspace_common.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/general_state/dock_layout_rules.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "utils/window.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

namespace pdtos = infra::persistence::dtos;
namespace gs = state::general_state;
using workspace_detail::kWorkspaceManagerLog;

constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kDockPopupRoute = "/popup";

// Whether the window is a dock pop-up: its page is the route "/popup" (whatever its query).
bool is_dock_popup(const pdtos::WindowFile& window) {
    if (!window.url) return false;
    const auto route = utils::window::normalize_window_route(*window.url);
    return std::string_view(route).substr(0, route.find_first_of("?#")) == kDockPopupRoute;
}

}  // namespace

void settle_restored_workspace(WorkspaceFile& workspace,
                               std::optional<pdtos::AllWindowsDockviewLayoutFile>& dockview) {
    const auto layouts_of = [&dockview](const std::string& label) -> gs::WindowLayouts* {
        if (!dockview) return nullptr;
        auto found = dockview->dockview_layouts.find(label);
        return found == dockview->dockview_layouts.end() ? nullptr : &found->second.layouts;
    };
    const auto restored_labels = [&workspace] {
        std::vector<std::string> labels{std::string(kMainLabel)};
        for (const auto& window : workspace.windows)
            if (window.persist_workspace && window.label != kMainLabel)
                labels.push_back(window.label);
        return labels;
    };

    // One place for each moved panel: the first one, in the order the windows are restored.
    std::set<std::string, std::less<>> placed;
    for (const auto& label : restored_labels()) {
        auto* layouts = layouts_of(label);
        if (layouts == nullptr) continue;
        for (auto& [key, layout] : *layouts) {
            for (const auto& id : gs::layout_panel_ids(layout)) {
                if (!state::window_state::is_moved_panel_id(id) || placed.insert(id).second)
                    continue;
                gs::remove_layout_panel(layout, id);
                OZ_LOG_INFO(kWorkspaceManagerLog,
                            "[workspace] Panel '{}' is restored once: left out of '{}' ({}).", id,
                            label, key);
            }
        }
    }

    std::erase_if(workspace.windows, [&](const pdtos::WindowFile& window) {
        if (window.label == kMainLabel || !is_dock_popup(window)) return false;
        const auto* layouts = layouts_of(window.label);
        if (layouts != nullptr &&
            std::any_of(layouts->begin(), layouts->end(),
                        [](const auto& entry) { return gs::layout_holds_panels(entry.second); }))
            return false;
        OZ_LOG_INFO(kWorkspaceManagerLog,
                    "[workspace] Pop-up '{}' holds no panel; it is not restored.", window.label);
        if (dockview) dockview->dockview_layouts.erase(window.label);
        return true;
    });

    auto* main = layouts_of(std::string(kMainLabel));
    if (main == nullptr) return;
    std::vector<const gs::WindowLayouts*> restored;
    for (const auto& label : restored_labels())
        if (const auto* layouts = layouts_of(label)) restored.push_back(layouts);
    std::vector<std::string> to_defaults;
    for (const auto& [key, layout] : *main)
        if (gs::layout_emptied(layout) && !gs::holds_panel_from_page(restored, key))
            to_defaults.push_back(key);
    for (const auto& key : to_defaults) main->erase(key);
}

}  // namespace ozmira_halvo::services::window_services
