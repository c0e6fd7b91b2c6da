/*
 * Holds the codec instantiations for the two shell records declared in the header.
 */
#include "dtos/window_dtos/window_shell_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::WindowShellSnapshotDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::UpdateWindowShellStateReq);
