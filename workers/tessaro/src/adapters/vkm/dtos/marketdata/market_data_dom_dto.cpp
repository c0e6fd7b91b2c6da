/*
 * Holds the codec instantiations of the two order book records, paired with the header's
 * `OZMIRA_CODEC_EXTERN` lines.
 */
#include "adapters/vkm/dtos/marketdata/market_data_dom_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto::VkmDomLevel);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto::VkmMarketDataDomPrice);
