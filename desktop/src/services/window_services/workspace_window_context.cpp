/*
 * Gathers what the stored files hold for one window label into the context used to open that
 * window. Dock layouts, panel snapshots and the shell layout come from three optional files, each
 * handled on its own, so a missing file, an absent label or a value that fails to encode leaves
 * just its own field unset. The caller gets no error for any of these.
 */
#include "dtos/general_dtos/panel_state_dto.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/workspace_manager.hpp"

namespace ozmira_halvo::services::window_services {

namespace pdtos = infra::persistence::dtos;

domain::workspace_dm::WindowContext stored_window_context(
    const std::string& label, const WorkspaceFile& workspace,
    const std::optional<pdtos::AllWindowsDockviewLayoutFile>& dockview,
    const std::optional<pdtos::PanelsStateFile>& panels,
    const std::optional<pdtos::AllWindowsWindowShellLayoutFile>& shells) {
    domain::workspace_dm::WindowContext context;
    context.label = label;
    context.workspace_id = workspace.workspace_id;
    if (dockview) {
        const auto found = dockview->dockview_layouts.find(label);
        if (found != dockview->dockview_layouts.end()) {
            if (auto value = ozmira_shared::codec::to_value(found->second.layouts))
                context.dockview_layouts = std::move(*value);
        }
    }
    if (panels) {
        dtos::general_dtos::PanelSnapshotMapDto map;
        for (const auto& [key, snapshot] : panels->panel_snapshots) {
            if (snapshot.window_label != label) continue;
            // Label "main", dock key "a" and panel "p1" give the key "main:a:p1". If two snapshots
            // form the same key, the one visited later replaces the earlier.
            map.insert_or_assign(label + ":" + snapshot.dockview_key + ":" + snapshot.panel_id,
                                 dtos::general_dtos::panel_snapshot_dto(snapshot, std::nullopt));
        }
        // An empty map tells the page nothing a missing one does not.
        if (!map.empty()) {
            if (auto value = ozmira_shared::codec::to_value(map))
                context.panel_state_map = std::move(*value);
        }
    }
    if (shells) {
        const auto found = shells->window_shell_layouts.find(label);
        if (found != shells->window_shell_layouts.end()) {
            if (auto value = ozmira_shared::codec::to_value(found->second.snapshot))
                context.window_shell_layout = std::move(*value);
        }
    }
    return context;
}

}  // namespace ozmira_halvo::services::window_services
