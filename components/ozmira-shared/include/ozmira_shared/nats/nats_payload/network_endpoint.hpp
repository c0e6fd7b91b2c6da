// NetworkEndpoint: the address of one broker server, wherever an endpoint is stored or sent
// (settings, broker connections, login contexts, endpoint updates to a worker).
//
// Both members are required; `port` is an unsigned 16-bit integer. The record checks nothing
// else: an empty host or port 0 are representable, and their users refuse them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::nats::nats_payload {

struct NetworkEndpoint {
    std::string ip;  // an IP address or a host name, not checked
    std::uint16_t port = 0;

    static NetworkEndpoint make(std::string_view host, std::uint16_t port) {
        return NetworkEndpoint{std::string(host), port};
    }

    friend bool operator==(const NetworkEndpoint&, const NetworkEndpoint&) = default;
};

// 127.0.0.1:8080, the built-in network defaults' endpoint.
NetworkEndpoint default_network_endpoint();

// The body of `config.endpoints.upd`: the broker addresses the desktop program gives a worker
// before a login or a metadata request. Each member is one endpoint (an object, or the array
// [ip, port]), never a list; members of other names are skipped.
struct BrokerEndpointsUpdate {
    NetworkEndpoint trade;
    NetworkEndpoint market_data;

    friend bool operator==(const BrokerEndpointsUpdate&, const BrokerEndpointsUpdate&) = default;
};

// The whole body: one update, then only white space. An ip holding a control character (0x00 to
// 0x1F, 0x7F) is refused: "control character in the trade endpoint's ip".
Result<BrokerEndpointsUpdate, codec::Error> parse_broker_endpoints_update(std::string_view body);

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::NetworkEndpoint> {
    using T = ozmira_shared::nats::nats_payload::NetworkEndpoint;
    static constexpr auto decl = record<T>("NetworkEndpoint")
                                     .declared_in("ozmira_shared::nats::nats_payload::tessaro")
                                     .members(field("ip", &T::ip), field("port", &T::port));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::BrokerEndpointsUpdate> {
    using T = ozmira_shared::nats::nats_payload::BrokerEndpointsUpdate;
    static constexpr auto decl =
        record<T>("BrokerEndpointsUpdate")
            .doc(" Dynamic endpoint update payload sent from backend to workers.")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("trade", &T::trade), field("market_data", &T::market_data));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::NetworkEndpoint);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::BrokerEndpointsUpdate);
