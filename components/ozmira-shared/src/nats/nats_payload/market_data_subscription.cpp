/*
 * Instantiates the codecs of SubscriptionOwner and ReconcileMarketDataService and has no other
 * code.
 */
#include "ozmira_shared/nats/nats_payload/market_data_subscription.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::SubscriptionOwner);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::ReconcileMarketDataService);
