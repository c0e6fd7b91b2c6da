/*
 * Instantiates the codecs of a market depth level and its price message.
 */
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::MarketDataDomLevel);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::MarketDataDomPrice);
