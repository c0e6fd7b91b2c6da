/*
 * Instantiates the codecs for the whole panels file, one snapshot and a bare state payload.
 */
#include "infra/persistence/dtos/panels_state_file.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::PanelStatePayload);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::PanelsStateFile);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::PanelSnapshot);
