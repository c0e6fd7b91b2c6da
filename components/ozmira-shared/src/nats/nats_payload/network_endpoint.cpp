#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

NetworkEndpoint default_network_endpoint() {
    return NetworkEndpoint{"127.0.0.1", 8080};
}

Result<BrokerEndpointsUpdate, codec::Error> parse_broker_endpoints_update(std::string_view body) {
    return codec::read_text<BrokerEndpointsUpdate>(body);
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::NetworkEndpoint);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::BrokerEndpointsUpdate);
