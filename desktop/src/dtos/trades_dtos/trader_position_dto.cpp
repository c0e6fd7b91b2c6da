/*
 * Instantiates the codec for the position snapshot reply described in the header.
 */
#include "dtos/trades_dtos/trader_position_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::trades_dtos::TraderPositionSnapshot);
