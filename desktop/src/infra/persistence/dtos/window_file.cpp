/*
 * Instantiates the codecs of the three workspace file records that the header declares with
 * OZMIRA_CODEC_EXTERN.
 */
#include "infra/persistence/dtos/window_file.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::WindowFile);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::WorkspaceFile);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile);
