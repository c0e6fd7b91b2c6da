// Trust for the VKM back end. An endpoint given by host name gets the public roots with the name
// checked. An IP endpoint trusts its server certificate on first use: the first time (the cache
// holds neither file of the pair) or when the refresh flag is on, the certificate is downloaded
// from /tls/certificate without verification, must name the IP address, and is pinned in the
// cache; one file alone is the damaged-cache error (VKM1203), never a first use;
// from then on only that certificate is trusted, and every build first confirms the pin against
// the live server. A changed server therefore fails (at the handshake, or by a different served
// certificate) until the user refreshes the pin.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>

#include "adapters/vkm/infra/rest/pin_cache.hpp"
#include "adapters/vkm/infra/rest/rest_client.hpp"

namespace tessaro::adapters::vkm::infra::rest {

// "1", "on", "yes", "true" (trimmed, any case): on; unset or anything else: off.
bool env_flag_enabled(const char* name);

inline constexpr const char* kVkmCertRefreshVariable = "OZMIRA_VKM_TLS_CERT_REFRESH";

// The client of one REST operation (built afresh for each).
boost::asio::awaitable<Result<VkmRestClient>> build_vkm_rest_client(NetworkEndpoint endpoint);

// The websocket's TLS context for an IP endpoint: only the pin is trusted.
boost::asio::awaitable<Result<std::shared_ptr<boost::asio::ssl::context>>>
build_vkm_ws_tls_connector(NetworkEndpoint endpoint);

boost::asio::awaitable<Result<PinnedVkmCertificate>> bootstrap_pinned_vkm_certificate(
    NetworkEndpoint endpoint, std::filesystem::path directory, bool force);

// Confirms a pin against the live server: /tls/certificate through a client that trusts only the
// pin must serve the same bytes. A server presenting another certificate in the handshake is
// VKM1205 naming the address; other bytes served are VKM1205; a server that cannot be reached or
// does not serve the certificate is VKM1201 or VKM1202.
boost::asio::awaitable<Result<void>> load_pinned_vkm_certificate(
    NetworkEndpoint endpoint, const PinnedVkmCertificate& pinned);

// GET of the raw DER at `url` (VKM1201, VKM1202).
boost::asio::awaitable<Result<std::string>> download_vkm_bootstrap_certificate(VkmRestClient client,
                                                                               std::string url);

Result<VkmRestClient> build_pinned_vkm_http_client(const PinnedVkmCertificate& pinned);
Result<std::shared_ptr<boost::asio::ssl::context>> build_pinned_ws_tls_config(
    const PinnedVkmCertificate& pinned);

}  // namespace tessaro::adapters::vkm::infra::rest
