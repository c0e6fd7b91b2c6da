/*
 * Instantiates the codec for the three updater and download records whose field tables the header
 * declares.
 */
#include "dtos/general_dtos/release_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::UpdateRuntimeDiagnostics);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::SignedUpdateMetadata);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::FileDownloadProgress);
