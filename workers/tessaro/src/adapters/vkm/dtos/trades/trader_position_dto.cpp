#include "adapters/vkm/dtos/trades/trader_position_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::trades::trader_position_dto::VkmTraderAccountPosition);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::trades::trader_position_dto::VkmTraderAccountPositionsPacket);
