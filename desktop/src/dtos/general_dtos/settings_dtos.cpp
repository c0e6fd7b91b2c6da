/*
 * Instantiates the codec once for each of the six settings records the header lists under
 * OZMIRA_CODEC_EXTERN; a record added there needs its line here too.
 */
#include "dtos/general_dtos/settings_dtos.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::BootstrapAppSettings);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::RevisionedAppSettings);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::PersistedAppSettingsCommit);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::ThemeUpdateRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::LanguageUpdateRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::AppSettingsUpdateRequest);
