/*
 * Instantiates the codecs of the parameter types for TWAP and POV orders.
 */
#include "ozmira_shared/nats/nats_payload/algo_params.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TwapOrderParams);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::PovOrderParams);
