// A layout save on arbitrary bytes through its size limits and its panel claims: no crash, leak or
// undefined behaviour; a save the limits take never claims more than they allow, each claim names
// a panel of the layout it came from with the save's window and workspace; a save they refuse
// breaks at least one of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dtos/general_dtos/dockview_dto.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/general_services/dockview_write_claims.hpp"

namespace {

namespace gs = ozmira_halvo::services::general_services;
using ozmira_shared::codec::Value;

bool too_long(std::string_view text) {
    return text.size() > gs::kMaxDockviewTextBytes;
}

// Whether the save breaks a limit, counted here without the claims.
bool breaks_a_limit(const ozmira_halvo::dtos::general_dtos::DockviewLayoutDto& save) {
    if (too_long(save.label) || too_long(save.workspace_id)) return true;
    if (!save.dockview_layouts) return false;
    if (save.dockview_layouts->size() > gs::kMaxDockviewLayoutsPerSave) return true;
    std::size_t panels = 0;
    for (const auto& [key, layout] : *save.dockview_layouts) {
        if (too_long(key)) return true;
        const Value* members = layout.is_object() ? layout.find("panels") : nullptr;
        if (members == nullptr || !members->is_object()) continue;
        for (const auto& [id, panel] : members->as_object()) {
            ++panels;
            if (too_long(id)) return true;
            const Value* params = panel.is_object() ? panel.find("params") : nullptr;
            const Value* revision = params != nullptr && params->is_object()
                                        ? params->find("panelTransferRevision")
                                        : nullptr;
            if (revision != nullptr && revision->is_string() && too_long(revision->as_string()))
                return true;
        }
    }
    return panels > gs::kMaxDockviewPanelsPerSave;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto save =
        ozmira_shared::codec::read_text<ozmira_halvo::dtos::general_dtos::DockviewLayoutDto>(text);
    if (!save) return 0;
    const auto claims = gs::dockview_write_claims(*save);
    if (!claims) {
        if (!breaks_a_limit(*save)) std::abort();
        return 0;
    }
    if (breaks_a_limit(*save) || claims->size() > gs::kMaxDockviewPanelsPerSave) std::abort();
    for (const auto& claim : *claims) {
        if (claim.workspace_id != save->workspace_id || claim.window_label != save->label ||
            too_long(claim.layout_key) || too_long(claim.panel_id) ||
            (claim.write_revision && too_long(*claim.write_revision)))
            std::abort();
        const auto layout = save->dockview_layouts->find(std::string(claim.layout_key));
        if (layout == save->dockview_layouts->end()) std::abort();
        const Value* panels = layout->second.find("panels");
        if (panels == nullptr || panels->find(claim.panel_id) == nullptr) std::abort();
    }
    return 0;
}
