// NetworkEndpoint: the address of one broker server, wherever an endpoint is stored or sent
// (settings, broker connections, login contexts, endpoint updates to a worker).
//
// Both members are required; `port` is an unsigned 16-bit integer. The record checks nothing
// else: an empty host or port 0 are representable, and their users refuse them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

struct NetworkEndpoint {
    std::string ip;  // an IP address or a host name, not checked
    std::uint16_t port = 0;

    static NetworkEndpoint make(std::string_view host, std::uint16_t port) { return NetworkEndpoint{std::string(host), port}; }

    friend bool operator==(const NetworkEndpoint&, const NetworkEndpoint&) = default;
};

// 127.0.0.1:8080, the built-in network defaults' endpoint.
NetworkEndpoint default_network_endpoint();

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::NetworkEndpoint> {
    using T = ozmira_shared::nats::nats_payload::NetworkEndpoint;
    static constexpr auto decl = record<T>("NetworkEndpoint").members(field("ip", &T::ip), field("port", &T::port));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::NetworkEndpoint);
