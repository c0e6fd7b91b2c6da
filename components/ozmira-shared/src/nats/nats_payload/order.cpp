/*
 * Instantiates the codecs of Order and OrderEvent and has no other code.
 */
#include "ozmira_shared/nats/nats_payload/order.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::Order);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::OrderEvent);
