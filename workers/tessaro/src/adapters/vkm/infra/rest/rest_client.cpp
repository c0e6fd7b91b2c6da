/*
 * Carries out single HTTP/1.1 exchanges with the VKM back end and turns each outcome into a JSON
 * value or an ApiError. The GET and POST helpers add their headers and call vkm_http_exchange,
 * which refuses bad input before touching the network and then runs rest_exchange_untimed under
 * one overall timeout. That function resolves, connects, performs the TLS handshake if needed and
 * leaves the request and reply to rest_round_trip. Failures without a reply end as HT0001, a
 * status outside 2xx as HT0002 and an undecodable body as HT0003. Every exchange opens its own
 * connection and TLS context, so nothing is shared between them.
 */
#include "adapters/vkm/infra/rest/rest_client.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>

#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/net/byte_stream.hpp"

namespace tessaro::adapters::vkm::infra::rest {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace async = ozmira_shared::async;
using tcp = asio::ip::tcp;
using ozmira_shared::Err;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::net::ByteStream;

// The most of a failed reply's body that HT0002 quotes: the error must fit a NATS reply.
constexpr std::size_t kRestErrorBodyLimit = std::size_t{64} * 1024;

using RestUrl = VkmUrl;

bool rest_control_character(char c) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // pass the `< 0x20` test and be taken for a control character.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The URL as an error names it: each control character as its percent escape, so that a refused
// URL cannot split the line it is logged or shown on.
std::string rest_url_shown(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (const char c : url) {
        if (rest_control_character(c))
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

Result<RestUrl, std::string> rest_parse_url(std::string_view url) {
    // Anywhere in a request line (the path and query come from the trade endpoint's text too) a
    // carriage return or line feed would end the line and start headers of the text's own.
    if (std::any_of(url.begin(), url.end(), rest_control_character))
        return Err(std::string("control character in URL"));
    RestUrl out;
    std::string_view rest = url;
    if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        // Only this branch writes `tls`; https relies on the member's default, which therefore has
        // to stay true.
        out.tls = false;
        rest.remove_prefix(7);
    } else {
        return Err(std::string("unsupported URL scheme"));
    }
    const auto slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (!out.target.starts_with('/')) out.target.insert(0, "/");
    // The fragment is cut off because it is not part of what is sent; "/#top" becomes "/".
    if (const auto hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return Err(std::string("invalid IPv6 address"));
        // The brackets are dropped here since the resolver takes the bare address;
        // vkm_http_exchange puts them back for the Host header.
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Err(std::string("invalid port"));
            port = after.substr(1);
        }
    } else {
        // The last colon splits off the port. An IPv6 address must therefore come in brackets, or
        // its last group would be read as the port.
        const auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
        }
        out.host = std::string(authority);
    }
    if (out.host.empty()) return Err(std::string("empty host"));
    if (out.host.find_first_of(" \t\r\n@") != std::string::npos)
        return Err(std::string("invalid host"));
    // A bare trailing colon, as in "host:", also lands here and gets the scheme's default port.
    if (port.empty()) {
        out.port = out.tls ? "443" : "80";
    } else {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first character that is not a digit, so the end check is what
        // refuses "80x"; 65536 parses but fails the range test.
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
            return Err(std::string("invalid port number"));
        out.port = std::string(port);
    }
    return out;
}

// Replaces byte sequences that are not UTF-8 with U+FFFD.
std::string rest_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        char32_t min = 0;
        // The lead byte sets the length and the smallest code point that needs it. A continuation
        // byte, 0xC0, 0xC1 or anything above 0xF4 cannot start a sequence and leaves len at 0.
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000;
        }
        // The length test comes before the loop so that a sequence cut off at the end of the input
        // is not read past it.
        bool ok = len != 0 && i + len <= bytes.size();
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto n = static_cast<unsigned char>(bytes[i + k]);
            if ((n & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (n & 0x3F);
        }
        // Well-formed bits are not enough: this refuses overlong forms, surrogates and values
        // beyond U+10FFFF. E0 80 80, for instance, decodes to 0, below the minimum 0x800 for three
        // bytes.
        if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so that a valid character right after a broken lead byte
            // survives: E2 82 41 becomes two replacement marks and then "A".
            ++i;
        }
    }
    return out;
}

// Writes the request and reads one whole reply over an already connected stream, plain or TLS. It
// sets no timeout of its own and relies on the one in vkm_http_exchange. The stream, request,
// client and url are references and must outlive the await.
asio::awaitable<Result<VkmHttpResponse, HttpClientError>> rest_round_trip(
    ByteStream& stream, http::request<http::string_body>& request, const VkmRestClient& client,
    const std::string& url) {
    const auto fail = [&](std::string cause) {
        return HttpClientError{"error sending request for url (" + url + ")", {std::move(cause)}};
    };
    auto [write_error, written] =
        co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_error) co_return Err(fail("write failed: " + write_error.message()));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The limit must be set before reading starts; a larger body then ends the read with
    // body_limit, which gets its own message below.
    parser.body_limit(client.settings.max_body);
    auto [read_error, read] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)read;
    if (read_error) {
        if (read_error == http::error::body_limit)
            co_return Err(fail("reply body larger than " +
                               std::to_string(client.settings.max_body) + " bytes"));
        co_return Err(fail("read failed: " + read_error.message()));
    }
    auto message = parser.release();
    co_return VkmHttpResponse{message.result_int(), std::move(message.body())};
}

// Runs the exchange from name lookup to reply. `client` and `parsed` are held by reference across
// every suspension, so the caller must keep both alive; the URL and request are owned by this
// coroutine. Name lookup and the handshake have no limit of their own here, only the caller's
// overall one.
asio::awaitable<Result<VkmHttpResponse, HttpClientError>> rest_exchange_untimed(
    const VkmRestClient& client, const RestUrl& parsed, std::string url,
    http::request<http::string_body> request) {
    const auto fail = [&](std::string cause, std::string more = {}) {
        HttpClientError error{"error sending request for url (" + url + ")", {std::move(cause)}};
        if (!more.empty()) error.causes.push_back(std::move(more));
        return error;
    };
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    // Named, not a structured binding: clang 14 cannot capture one in the lambda below.
    auto resolved = co_await resolver.async_resolve(parsed.host, parsed.port,
                                                    asio::as_tuple(asio::use_awaitable));
    const auto resolve_error = std::get<0>(resolved);
    auto endpoints = std::get<1>(std::move(resolved));
    if (resolve_error) co_return Err(fail("dns error", resolve_error.message()));

    tcp::socket socket(executor);
    // The closure has to stay a named local: a coroutine lambda reads its captures from the
    // closure object, which a temporary would not keep alive until the connect ends.
    auto connect = [&socket, &endpoints]() -> asio::awaitable<boost::system::error_code> {
        auto [error, where] =
            co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
        (void)where;
        co_return error;
    };
    // Two layers of failure: an empty `connected` means the time ran out, while a set one holds
    // the error code of the connect itself, which is clear on success.
    auto connected = co_await async::timeout(client.settings.connect_timeout, connect());
    if (!connected) co_return Err(fail("client error (Connect)", "connection timed out"));
    if (*connected) co_return Err(fail("client error (Connect)", connected->message()));

    // Plain HTTP gets this far only for a loopback host, as vkm_http_exchange refuses the others.
    if (!parsed.tls) {
        auto plain = ByteStream::plain(std::move(socket));
        co_return co_await rest_round_trip(plain, request, client, url);
    }

    // The context must be complete, callback included, before the stream is made from it, because
    // an OpenSSL connection copies the verify settings when it is created.
    auto context = make_vkm_tls_context(client.trust, client.pinned_der);
    if (!context) co_return Err(fail("TLS setup failed", context.error()));
    // The certificate a refused handshake was shown, so that a caller holding a pin can tell a
    // server that presents another certificate from one that cannot be reached. The context is
    // this exchange's own.
    auto refused = std::make_shared<std::string>();
    (*context)->set_verify_callback(
        [refused](bool preverified, asio::ssl::verify_context& verifying) {
            X509* presented = X509_STORE_CTX_get0_cert(verifying.native_handle());
            // The callback can run several times for one chain, so the first failure is the one
            // recorded. get0_cert gives the server's own certificate, not the chain member being
            // checked, and it is borrowed, hence no X509_free.
            if (!preverified && refused->empty() && presented != nullptr) {
                unsigned char* der = nullptr;
                // With a null output pointer i2d_X509 allocates the buffer itself, so it has to be
                // released with OPENSSL_free after the copy.
                const int size = i2d_X509(presented, &der);
                if (size > 0) refused->assign(reinterpret_cast<char*>(der), size);
                OPENSSL_free(der);
            }
            // The verdict is passed on unchanged: this callback observes and must not turn a
            // refusal into an acceptance.
            return preverified;
        });
    auto tls = ByteStream::tls(std::move(socket), **context);
    // The peer is named on this handle before the handshake, with the last argument false when the
    // client's trust is none.
    SSL* ssl = tls.tls_handle();
    ::tessaro::infra::transport::name_tls_peer(ssl, parsed.host, client.trust != VkmTrust::none);
    auto [handshake_error] = co_await tls.async_handshake(asio::ssl::stream_base::client,
                                                          asio::as_tuple(asio::use_awaitable));
    if (handshake_error) {
        std::string why = handshake_error.message();
        // The handshake error alone seldom says why a certificate was refused; the verify result
        // adds the reason in brackets, for example an expired certificate.
        if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK)
            why += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
        auto error = fail("client error (Connect)", "TLS handshake failed: " + why);
        error.refused_certificate = std::move(*refused);
        co_return Err(std::move(error));
    }
    auto result = co_await rest_round_trip(tls, request, client, url);
    if (result) {
        // A polite close; a server that does not answer it must not hold the reply back.
        tls.socket().close();
    }
    co_return result;
}

}  // namespace

Result<VkmUrl, std::string> parse_vkm_url(std::string_view url) {
    // A websocket URL splits as its HTTP counterpart: the upgrade is an HTTP request.
    if (url.starts_with("wss://")) return rest_parse_url("https://" + std::string(url.substr(6)));
    if (url.starts_with("ws://")) return rest_parse_url("http://" + std::string(url.substr(5)));
    return rest_parse_url(url);
}

// Builds a fresh client context for one of the three trust modes, with TLS 1.2 as the lowest
// version. `pinned_der` is read only for pin_only, and bytes that do not parse come back as an
// error text. The server's name is not set here; rest_exchange_untimed does that per connection.
Result<std::shared_ptr<asio::ssl::context>, std::string> make_vkm_tls_context(
    VkmTrust trust, std::string_view pinned_der) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    switch (trust) {
        case VkmTrust::none:
            context->set_verify_mode(asio::ssl::verify_none);
            break;
        case VkmTrust::system_roots:
            context->set_default_verify_paths();
            context->set_verify_mode(asio::ssl::verify_peer);
            break;
        case VkmTrust::pin_only: {
            // OpenSSL's error queue belongs to the thread and may hold older entries; clearing it
            // makes the code read below the one from this parse.
            ERR_clear_error();
            const auto* cursor = reinterpret_cast<const unsigned char*>(pinned_der.data());
            X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(pinned_der.size()));
            if (cert == nullptr) {
                const unsigned long code = ERR_get_error();
                ERR_clear_error();
                char text[256] = "not a DER X.509 certificate";
                if (code != 0) ERR_error_string_n(code, text, sizeof text);
                return Err(std::string(text));
            }
            // The new store starts empty, so no system root is trusted beside the pin.
            X509_STORE* store = X509_STORE_new();
            X509_STORE_add_cert(store, cert);
            // The store took its own reference when the certificate was added, so this releases
            // just the one from d2i_X509.
            X509_free(cert);
            // The pin is the anchor even when it is not self-signed.
            X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
            // Ownership of the store passes to the context here, so it must not be freed
            // afterwards.
            SSL_CTX_set_cert_store(native, store);
            context->set_verify_mode(asio::ssl::verify_peer);
            break;
        }
    }
    return context;
}

// Checks the input, builds the request and runs the exchange within exchange_timeout, returning
// the reply whatever its status. Redirects are not followed. Callers that need the refused
// certificate should call this directly, since the JSON helpers turn the failure into an ApiError.
asio::awaitable<Result<VkmHttpResponse, HttpClientError>> vkm_http_exchange(
    const VkmRestClient& client, std::string_view method, std::string url,
    std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    // Parsing first also rules out control characters, which is why later messages may quote the
    // URL as it is while this error shows it escaped.
    auto parsed = rest_parse_url(url);
    if (!parsed)
        co_return Err(HttpClientError{"builder error for url (" + rest_url_shown(url) + ")",
                                      {parsed.error()}});
    if (!parsed->tls && !is_loopback_host(parsed->host))
        co_return Err(HttpClientError{std::string(kPlainHttpRefusal), {}});

    http::request<http::string_body> request;
    request.method_string(method);
    request.target(parsed->target);
    request.version(11);
    const bool bracket = parsed->host.find(':') != std::string::npos;
    // The port is written even when it is the default, as in "localhost:80" or "[::1]:8443".
    request.set(http::field::host,
                (bracket ? "[" + parsed->host + "]" : parsed->host) + ":" + parsed->port);
    for (const auto& [name, value] : headers) {
        // A line break in a value would end the header and start another one, so the request is
        // refused before a connection is opened.
        if (value.find_first_of("\r\n") != std::string::npos ||
            value.find('\0') != std::string::npos)
            co_return Err(HttpClientError{"builder error", {"invalid header value for " + name}});
        request.set(name, value);
    }
    // prepare_payload sets Content-Length from the body. A POST goes through it even when empty,
    // so that it states a length of 0; a GET without a body carries no length.
    if (!body.empty() || method == "POST") {
        request.body() = std::move(body);
        request.prepare_payload();
    }
    // Asks the server to close after the reply, as the connection is not reused.
    request.keep_alive(false);

    // The URL is copied, not moved, because the timeout message below still needs it. `*parsed` is
    // passed by reference and lives in this frame until the exchange has been awaited.
    auto exchange = rest_exchange_untimed(client, *parsed, url, std::move(request));
    auto result = co_await async::timeout(client.settings.exchange_timeout, std::move(exchange));
    // The outer result tells whether the time ran out; the inner one, returned below, is the
    // exchange's own success or failure.
    if (!result)
        co_return Err(HttpClientError{"error sending request for url (" + url + ")",
                                      {"operation timed out"}});
    co_return std::move(result).value();
}

// Gives the number and its phrase, such as "404 Not Found", or "444 <unknown status code>" for a
// code without one.
std::string vkm_status_text(unsigned status) {
    const auto known = http::int_to_status(status);
    std::string text = std::to_string(status) + " ";
    // Beast also names three codes of one server's own (444, 499, 599) that have no standard
    // phrase.
    if (known == http::status::unknown || status == 444 || status == 499 || status == 599)
        text += "<unknown status code>";
    else
        text += std::string(http::obsolete_reason(known));
    return text;
}

ApiError vkm_send_error(const HttpClientError& error) {
    return api_error_from_code("HT0001").with_message("VKM request failed: " +
                                                      format_error_chain(error));
}

// Judges the HTTP layer only: a 2xx body is decoded and returned even when its envelope holds a
// rejection, which the caller still has to check.
Result<ozmira_shared::codec::Value> read_vkm_rest_response(const VkmHttpResponse& response) {
    if (response.status >= 200 && response.status <= 299) {
        auto value = ozmira_shared::codec::parse_value(response.body);
        if (!value) {
            auto error = ozmira_shared::error::api_error_with_detail(
                "HT0003", "error decoding response body");
            ozmira_shared::error::log_api_error(error);
            return Err(std::move(error));
        }
        return std::move(value).value();
    }
    std::string message = "Request failed with status " + vkm_status_text(response.status);
    const std::string_view shown = std::string_view(response.body).substr(0, kRestErrorBodyLimit);
    std::string text = rest_utf8_lossy(shown);
    // The text is valid UTF-8 by now, so removing trailing continuation bytes and then their lead
    // byte drops one whole character, including a replacement mark left by a character cut at the
    // limit. An ASCII ending is left alone.
    if (response.body.size() > kRestErrorBodyLimit) {
        // Cut on a character boundary, then marked with the whole length.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
        text += "... (" + std::to_string(response.body.size()) + " bytes)";
    }
    if (!text.empty()) message += ": " + text;
    return Err(api_error_from_code("HT0002").with_message(message));
}

asio::awaitable<Result<ozmira_shared::codec::Value>> vkm_rest_get(const VkmRestClient& client,
                                                                  std::string url,
                                                                  std::string token) {
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "JWT " + token}};
    auto response =
        co_await vkm_http_exchange(client, "GET", std::move(url), std::move(headers), {});
    if (!response) co_return Err(vkm_send_error(response.error()));
    co_return read_vkm_rest_response(*response);
}

asio::awaitable<Result<ozmira_shared::codec::Value>> vkm_rest_post_json(
    const VkmRestClient& client, std::string url, std::optional<std::string> token,
    std::string body_json) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    // Without a token the Authorization header is left out altogether, not sent empty.
    if (token) headers.emplace_back("Authorization", "JWT " + *token);
    auto response = co_await vkm_http_exchange(client, "POST", std::move(url), std::move(headers),
                                               std::move(body_json));
    if (!response) co_return Err(vkm_send_error(response.error()));
    co_return read_vkm_rest_response(*response);
}

}  // namespace tessaro::adapters::vkm::infra::rest
