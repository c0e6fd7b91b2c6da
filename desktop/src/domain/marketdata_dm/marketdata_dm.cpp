/*
 * Instantiates the source kind's codec, which the header declares extern.
 */
#include "domain/marketdata_dm/marketdata_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::marketdata_dm::MarketDataSourceType);
