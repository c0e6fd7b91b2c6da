#include "dtos/general_dtos/dockview_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::DockviewPanelDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::DockviewSingleLayoutDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::DockviewLayoutStateRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::DockviewLayoutDto);
