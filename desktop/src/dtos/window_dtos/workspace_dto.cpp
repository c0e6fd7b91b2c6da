/*
 * Holds the codec instantiations for the four workspace records, matching the extern declarations
 * at the end of the header.
 */
#include "dtos/window_dtos/workspace_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::CreateWorkspaceRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::SwitchWorkspaceRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::RenameWorkspaceRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::WorkspaceSummaryDto);
