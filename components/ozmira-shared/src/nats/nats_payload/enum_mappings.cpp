/*
 * Instantiates the codec of EnumMappings and has no other code.
 */
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::EnumMappings);
