#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"

#include <algorithm>
#include <utility>

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

NetworkEndpoint default_network_endpoint() {
    return NetworkEndpoint{"127.0.0.1", 8080};
}

namespace {
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}
}  // namespace

Result<BrokerEndpointsUpdate, codec::Error> parse_broker_endpoints_update(std::string_view body) {
    auto update = codec::read_text<BrokerEndpointsUpdate>(body);
    if (!update) return update;
    // An address becomes part of every request line and of log lines: a carriage return or line
    // feed in it would start lines of its own there.
    const std::pair<const char*, const NetworkEndpoint*> endpoints[] = {
        {"trade", &update->trade}, {"market_data", &update->market_data}};
    for (const auto& [name, endpoint] : endpoints) {
        if (has_control_character(endpoint->ip))
            return Err(codec::Error{
                codec::ErrorKind::invalid_value,
                std::string("control character in the ") + name + " endpoint's ip", 0, 0});
    }
    return update;
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::NetworkEndpoint);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::BrokerEndpointsUpdate);
