#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::NewOutrightOrder);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CancelOutrightOrder);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::AmendOutrightOrder);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::OutrightOrderAction);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::OutrightOrderRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest);
