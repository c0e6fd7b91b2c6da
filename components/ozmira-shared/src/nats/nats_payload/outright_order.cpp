#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

#include "ozmira_shared/codec/codec.hpp"

// The guard's record lives with the desktop's amendment records, but this library, below them,
// reads and writes it inside every outright request: its codec is compiled here.
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::dtos::orders::AmendmentGuard);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::NewOutrightOrder);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CancelOutrightOrder);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::AmendOutrightOrder);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::OutrightOrderAction);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::OutrightOrderRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest);
