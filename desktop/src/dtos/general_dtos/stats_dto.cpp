/*
 * Instantiates the codec for the one statistics record, Stats.
 */
#include "dtos/general_dtos/stats_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::general_dtos::Stats);
