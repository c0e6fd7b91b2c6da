/*
 * Instantiates here the codec code that the header declares extern.
 */
#include "lib/app_context/updater_settings.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::lib::app_context::UpdaterWindowsSettings);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::lib::app_context::UpdaterSettings);
