/*
 * Instantiates the codecs of the session records the header declares extern. The two enums are
 * described there but have no line here; LoginProgressContext, kept inside the program, has no
 * description either.
 */
#include "dtos/auth_dtos/session_dtos.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::auth_dtos::LoginRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::auth_dtos::UserSession);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::auth_dtos::LoginPreferences);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::auth_dtos::ApplicationStartupWorker);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::auth_dtos::ApplicationStartupProgress);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::auth_dtos::LoginStartupStatus);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::auth_dtos::AdapterLoginProgress);
