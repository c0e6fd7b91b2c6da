/*
 * Walks the layouts of one save, checking each text and count as it goes, and gathers one claim
 * per panel. The first limit broken ends the walk and throws away what was gathered. Malformed
 * layouts are skipped, so an empty vector means that there is no panel to check, while nullopt
 * means that a limit was broken.
 */
#include "services/general_services/dockview_write_claims.hpp"

namespace ozmira_halvo::services::general_services {

namespace {

bool fits(std::string_view text) {
    return text.size() <= kMaxDockviewTextBytes;
}

// The text at "/params/panelTransferRevision" of a panel, when it is one.
std::optional<std::string_view> panel_write_revision(const ozmira_shared::codec::Value& panel) {
    if (!panel.is_object()) return std::nullopt;
    const auto* params = panel.find("params");
    if (params == nullptr || !params->is_object()) return std::nullopt;
    const auto* revision = params->find("panelTransferRevision");
    if (revision == nullptr || !revision->is_string()) return std::nullopt;
    return std::string_view(revision->as_string());
}

}  // namespace

std::optional<std::vector<PanelWriteClaim>> dockview_write_claims(
    const dtos::general_dtos::DockviewLayoutDto& save) {
    if (!fits(save.workspace_id) || !fits(save.label)) return std::nullopt;
    std::vector<PanelWriteClaim> claims;
    if (!save.dockview_layouts) return claims;
    const auto& layouts = *save.dockview_layouts;
    if (layouts.size() > kMaxDockviewLayoutsPerSave) return std::nullopt;
    for (const auto& [layout_key, layout] : layouts) {
        if (!fits(layout_key)) return std::nullopt;
        if (!layout.is_object()) continue;
        const auto* panels = layout.find("panels");
        if (panels == nullptr || !panels->is_object()) continue;
        const auto& members = panels->as_object();
        // The claims gathered so far never exceed the limit, so the subtraction cannot wrap. With
        // 4,000 claims held, 96 places are left and a layout of 97 panels ends the walk before one
        // of them is read.
        if (members.size() > kMaxDockviewPanelsPerSave - claims.size()) return std::nullopt;
        for (const auto& [panel_id, panel] : members) {
            if (!fits(panel_id)) return std::nullopt;
            auto revision = panel_write_revision(panel);
            if (revision && !fits(*revision)) return std::nullopt;
            claims.push_back({save.workspace_id, save.label, layout_key, panel_id, revision});
        }
    }
    return claims;
}

}  // namespace ozmira_halvo::services::general_services
