#include "dtos/events_dtos/frontend_events_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::events_dtos::StrategyContractRename);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::events_dtos::FrontendEvent);
