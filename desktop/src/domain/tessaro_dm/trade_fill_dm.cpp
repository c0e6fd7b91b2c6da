/*
 * Instantiates the codec for TradeFillWithSeq, matching the header's extern declaration.
 */
#include "domain/tessaro_dm/trade_fill_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::TradeFillWithSeq);
