/*
 * Instantiates here the codecs that the header declares extern for both Greeks records.
 */
#include "dtos/marketdata_dtos/marketdata_greeks_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataGreeksSnapshot);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataGreeks);
