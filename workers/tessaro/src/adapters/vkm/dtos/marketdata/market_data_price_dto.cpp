/*
 * Holds the codec instantiations for the price level and market state records that the header
 * declares.
 */
#include "adapters/vkm/dtos/marketdata/market_data_price_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto::VkmPriceLevel);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto::VkmMarketDataPrice);
