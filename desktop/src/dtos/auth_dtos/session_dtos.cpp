#include "dtos/auth_dtos/session_dtos.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::auth_dtos::LoginStartupStatus);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::auth_dtos::AdapterLoginProgress);
