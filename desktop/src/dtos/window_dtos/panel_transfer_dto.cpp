/*
 * Instantiates the codecs for the panel transfer records; the variants' own structs are not
 * listed, only the command and result that hold them.
 */
#include "dtos/window_dtos/panel_transfer_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::TransferredPanelDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::PanelTransferTicket);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::PanelTransferCommand);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::PanelTransferResult);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::PanelTransferRequest);
