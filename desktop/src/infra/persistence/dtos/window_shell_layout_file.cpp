/*
 * Instantiates the codecs of the two shell layout records the header marks OZMIRA_CODEC_EXTERN.
 */
#include "infra/persistence/dtos/window_shell_layout_file.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::AllWindowsWindowShellLayoutFile);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::LayoutShellSnapshot);
