/*
 * Compiles the codecs of TradeFill and TradeFillEvent as part of this unit.
 */
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TradeFill);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TradeFillEvent);
