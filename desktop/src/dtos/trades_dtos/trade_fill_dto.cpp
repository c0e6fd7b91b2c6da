/*
 * Instantiates the fill snapshot's codec, which the header declares extern.
 */
#include "dtos/trades_dtos/trade_fill_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::trades_dtos::TradeFillSnapshot);
