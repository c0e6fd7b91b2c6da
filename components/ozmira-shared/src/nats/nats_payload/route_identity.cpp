/*
 * Compiles the codec of AuthDisconnectRequest as part of this unit.
 */
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::AuthDisconnectRequest);
