#include "dtos/general_dtos/panel_state_dto.hpp"

#include <utility>

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::PanelUiStateDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::PanelDataStateDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::PanelStatePayloadDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::PanelSnapshotDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::PanelSnapshotMapDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::PanelStateUiUpdateDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::PanelStateDataUpdateDto);

namespace ozmira_halvo::dtos::general_dtos {

std::string composite_panel_key(std::string_view window_label,
                                const std::optional<std::string>& dockview_key,
                                std::string_view panel_id) {
    std::string key;
    const std::string_view layout = dockview_key ? std::string_view(*dockview_key) : "";
    key.reserve(window_label.size() + layout.size() + panel_id.size() + 2);
    key.append(window_label).append(":").append(layout).append(":").append(panel_id);
    return key;
}

PanelSnapshotDto panel_snapshot_dto(const infra::persistence::dtos::PanelSnapshot& stored,
                                    std::optional<std::string> write_revision) {
    PanelSnapshotDto out;
    out.write_revision = std::move(write_revision);
    if (!stored.dockview_key.empty()) out.dockview_key = stored.dockview_key;
    out.panel_id = stored.panel_id;
    out.component_name = stored.component_name;
    const auto& parts = stored.panel_state;
    if (parts.ui || parts.data) {
        PanelStatePayloadDto payload;
        if (parts.ui)
            payload.ui = PanelUiStateDto{parts.ui->type, parts.ui->view, parts.ui->preferences};
        if (parts.data) payload.data = PanelDataStateDto{parts.data->rows};
        out.panel_state = std::move(payload);
    }
    return out;
}

}  // namespace ozmira_halvo::dtos::general_dtos
