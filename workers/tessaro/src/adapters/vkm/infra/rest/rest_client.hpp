// The VKM REST client: one HTTP(S) exchange per request on Beast and OpenSSL over the async kit,
// and the reading of a reply into a JSON value or an HT0001/HT0002/HT0003 error.
//
// A `VkmRestClient` is a small value (trust and settings), built afresh for each operation. Trust
// is one of: the system's public roots with the host (or IP) checked, only the pinned certificate
// with the IP checked, or nothing at all (only for the bootstrap download of the certificate).
// No redirects are followed: a 3xx is an error, since a redirect could carry the token away.
#pragma once

#include <openssl/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::vkm::infra::rest {

using ozmira_shared::Result;
using ozmira_shared::error::ApiError;

enum class VkmTrust {
    system_roots,  // public roots, host name or IP address checked
    pin_only,      // exactly one anchor, the pinned certificate; IP address checked
    none,          // no verification: the unverified first download of the certificate alone
};

struct VkmRestClientSettings {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds exchange_timeout{std::chrono::seconds(20)};  // the whole exchange
    std::size_t max_body = std::size_t{64} << 20;
};

struct VkmRestClient {
    VkmTrust trust = VkmTrust::system_roots;
    std::string pinned_der;  // for pin_only
    VkmRestClientSettings settings;
};

struct VkmHttpResponse {
    unsigned status = 0;
    std::string body;
};

// A URL split for a connection: http(s) and ws(s) (tls for https and wss); default ports 443/80.
// A control character anywhere (0x00-0x1F, 0x7F) is refused: "control character in URL".
struct VkmUrl {
    bool tls = true;
    std::string host;  // without brackets
    std::string port;
    std::string target;
};
Result<VkmUrl, std::string> parse_vkm_url(std::string_view url);

// The TLS client context of a trust mode: TLS 1.2 and 1.3, the stack's default suites. For
// pin_only its store holds `pinned_der` alone; fails when those bytes are not a certificate.
Result<std::shared_ptr<boost::asio::ssl::context>, std::string> make_vkm_tls_context(
    VkmTrust trust, std::string_view pinned_der);

// One exchange. `headers` are added as given. Fails (with the cause chain) for anything before a
// status arrives: a bad URL, plain http to a host that is not loopback, resolution, connection,
// TLS, writing, reading, the time limits, a body above the limit.
boost::asio::awaitable<Result<VkmHttpResponse, HttpClientError>> vkm_http_exchange(
    const VkmRestClient& client, std::string_view method, std::string url,
    std::vector<std::pair<std::string, std::string>> headers, std::string body);

// Authenticated GET: "Authorization: JWT <token>", the token unchanged (empty included).
boost::asio::awaitable<Result<ozmira_shared::codec::Value>> vkm_rest_get(
    const VkmRestClient& client, std::string url, std::string token);

// JSON POST of an already written compact body; the Authorization header only with a token.
boost::asio::awaitable<Result<ozmira_shared::codec::Value>> vkm_rest_post_json(
    const VkmRestClient& client, std::string url, std::optional<std::string> token,
    std::string body_json);

// 2xx: the body as one JSON value (HT0003 when it is not JSON, empty included); any other status:
// HT0002 "Request failed with status 503 Service Unavailable[: body]".
Result<ozmira_shared::codec::Value> read_vkm_rest_response(const VkmHttpResponse& response);

// "404 Not Found"; "599 <unknown status code>".
std::string vkm_status_text(unsigned status);

// HT0001 "VKM request failed: <error chain>".
ApiError vkm_send_error(const HttpClientError& error);

}  // namespace tessaro::adapters::vkm::infra::rest
