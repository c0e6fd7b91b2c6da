// The TLS a session's websocket connects with. An endpoint given by host name needs nothing here
// (the public roots check it). An IP endpoint trusts only its pinned certificate: a cached pin the
// live server confirms is used as it is; otherwise (no cache, a broken one, a failed confirmation,
// or the refresh flag on) the pin is obtained through the bootstrap, whose own error ends the
// preparation.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <optional>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::vkm::services::session::ws {

// Whether the trade endpoint's host is an IP address: the session pins its certificate and the
// client may rebuild the pinned TLS after a failed connect.
bool vkm_ws_endpoint_is_pinned(const infra::rest::NetworkEndpoint& endpoint);

// None for a host-name endpoint; else the pinned TLS context, or the error of the step that was
// to give it.
boost::asio::awaitable<
    ozmira_shared::Result<std::optional<std::shared_ptr<boost::asio::ssl::context>>>>
prepare_vkm_ws_tls_connector(infra::rest::NetworkEndpoint endpoint);

}  // namespace tessaro::adapters::vkm::services::session::ws
