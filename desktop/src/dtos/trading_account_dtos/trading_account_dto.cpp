/*
 * Instantiates the codec for the trading account registry snapshot declared in the header.
 */
#include "dtos/trading_account_dtos/trading_account_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::trading_account_dtos::TradingAccountSnapshotDto);
