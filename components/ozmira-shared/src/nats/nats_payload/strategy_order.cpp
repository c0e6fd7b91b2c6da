/*
 * Compiles the codecs of the strategy order messages and gives a control action its wire name.
 */
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

// Asks the codec instead of keeping a table here, so the name returned and the codec's own name
// for the action cannot drift apart.
std::string_view wire_name(StrategyControlAction v) noexcept {
    return codec::wire_name_of(v);
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyControlAction);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::NewStrategyOrder);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::ControlStrategyOrder);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::AmendStrategyOrder);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyOrderAction);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyOrderRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TargetedStrategyOrderRequest);
