// Every address of the VKM back end, derived from the adapter instance's trade endpoint: the base
// URL of the REST requests, each request's URL, the websocket URL and the bare host that decides
// whether the server certificate is pinned (an IP endpoint) or checked against the public roots.
// Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/transport/peer_address.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"

namespace tessaro::adapters::vkm::infra::rest {

using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using ::tessaro::infra::transport::is_loopback_host;

// The back end's base URL without a trailing slash. An `ip` already carrying "http://" or
// "https://" (exact case) is used as given and `port` is ignored; a bare host gets "https://" and
// ":port" unless the port is 0. An upper-case scheme is taken for part of a host and fails later.
std::string vkm_base_url(const NetworkEndpoint& endpoint);

// Base URL + "/" + the path without its leading slashes.
std::string join_vkm_url(const NetworkEndpoint& endpoint, std::string_view path);

// The websocket URL: the base URL with https -> wss, http -> ws, then "/" + the path.
std::string vkm_ws_url(const NetworkEndpoint& endpoint, std::string_view path);

// The host of an endpoint's `ip` text (scheme, path and a valid port removed, brackets of an IPv6
// address dropped), or none when nothing is left. An IPv6 address must be bracketed: unbracketed,
// an all-digit last group is taken for a port.
std::optional<std::string> endpoint_host_from_url(std::string_view url);

// Plain http (and ws) carries the password and the token in clear, so it is allowed only to a
// loopback host. The refusal text, put inside the caller's usual error.
inline constexpr std::string_view kPlainHttpRefusal =
    "plain http is allowed only to a loopback host";
bool plain_http_refused(const NetworkEndpoint& endpoint);

// An HTTP client's error with its chain of underlying causes, outermost first.
struct HttpClientError {
    std::string text;
    std::vector<std::string> causes;
    // The DER certificate the server presented when the client's trust refused it in the
    // handshake; empty for every other failure.
    std::string refused_certificate = {};
};

// "text: cause: cause's cause ...".
std::string format_error_chain(const HttpClientError& error);

}  // namespace tessaro::adapters::vkm::infra::rest
