/*
 * Instantiates the codec of MarketDataSourceType and has no other code.
 */
#include "ozmira_shared/nats/nats_payload/market_data_source.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::MarketDataSourceType);
