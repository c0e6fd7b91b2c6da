/*
 * Performs one HTTPS GET per connection and either keeps the response body in memory or feeds it
 * to hooks as it arrives. The client holds settings, options and a shared TLS context; each
 * request runs through one exchange: connect, handshake, send, read the head, then read the body.
 * Connecting and each read have limits of their own, and the total timeout spans the whole
 * exchange. Hooks are awaited between reads, so a slow consumer slows the reading instead of
 * letting data pile up.
 */
#include "infra/general/release_http.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <limits>
#include <vector>

#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/net/byte_stream.hpp"

namespace ozmira_halvo::infra::general {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using ozmira_shared::Err;
using ozmira_shared::net::ByteStream;

namespace {

// The body is read 64 KiB at a time. A streamed body of a known length goes to its hooks in pieces
// of a hundredth of it, in whole reads, from 64 KiB to 1 MiB: each piece costs a download a
// hand-off to the disk and back, so a large file in 64 KiB pieces came in slower than its TLS
// reads, while a hundredth still shows every whole percent of its progress. A piece is handed on
// early once 100 ms have passed since it began with some bytes in it, so a slow line still shows
// its progress several times a second.
constexpr std::size_t kReadBytes = 65'536;
constexpr std::size_t kStreamedPieceBytes = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kStreamedPieceWait{100};

// An IPv6 host is stored with its brackets, "[::1]". The resolver and the certificate check need
// it without them, while the Host header keeps them.
std::string bare_host(const ReleaseUrl& url) {
    if (url.host_kind == ReleaseHostKind::ipv6) return url.host.substr(1, url.host.size() - 2);
    return url.host;
}

// "host:port" or "[v6]:port".
ozmira_shared::Result<tcp::endpoint, std::string> read_connect_address(const std::string& text) {
    // The last colon separates the port, so the colons of an IPv6 address stay in the host part:
    // "[::1]:8443" gives "[::1]" and "8443".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return Err("invalid connect address " + text);
    std::string host = text.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    // Accepts address literals only; a host name is an error, which is reported further down
    // together with a bad port.
    const auto address = asio::ip::make_address(host, ec);
    unsigned port = 0;
    for (const char c : text.substr(colon + 1)) {
        // Testing the port before the next digit is added bounds it at 655,359, so a long run of
        // digits cannot overflow.
        if (c < '0' || c > '9' || port > 65535) return Err("invalid connect address " + text);
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    // An empty port text leaves the port at 0 and is refused here.
    if (ec || port == 0 || port > 65535) return Err("invalid connect address " + text);
    return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

asio::awaitable<ozmira_shared::Result<tcp::socket, std::string>> connect_to(
    const ReleaseUrl& url, const ReleaseHttpOptions& options) {
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    // The override changes only where the socket connects. Server name, certificate check and Host
    // header still come from the URL.
    if (options.connect_address) {
        auto endpoint = read_connect_address(*options.connect_address);
        if (!endpoint) co_return Err(std::move(endpoint).error());
        auto [error] =
            co_await socket.async_connect(*endpoint, asio::as_tuple(asio::use_awaitable));
        if (error) co_return Err("connect failed: " + error.message());
        co_return std::move(socket);
    }
    tcp::resolver resolver(executor);
    const auto port = std::to_string(url.effective_port().value_or(443));
    auto resolved =
        co_await resolver.async_resolve(bare_host(url), port, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(resolved)) co_return Err("dns error: " + std::get<0>(resolved).message());
    // Tries the resolved addresses in turn until one accepts, so an error means that none did.
    auto [error, where] = co_await asio::async_connect(socket, std::get<1>(resolved),
                                                       asio::as_tuple(asio::use_awaitable));
    (void)where;
    if (error) co_return Err("connect failed: " + error.message());
    co_return std::move(socket);
}

// The exchange, body included. With hooks, a successful response's body goes to them piece by
// piece; otherwise (and for a failure's body, which its message quotes) it is kept whole, up to
// the settings' limit.
// The connection and its handshake, verified for the address's host.
asio::awaitable<ozmira_shared::Result<ByteStream, std::string>> open_stream(
    const ReleaseUrl& url, const ReleaseHttpOptions& options, asio::ssl::context& context) {
    auto socket = co_await connect_to(url, options);
    if (!socket) co_return Err(std::move(socket).error());
    auto stream = ByteStream::tls(std::move(*socket), context);
    SSL* ssl = stream.tls_handle();
    const auto host = bare_host(url);
    // Must be set before the handshake. The server name extension carries DNS names only, and
    // SSL_set1_host makes the certificate's name part of the chain check; without it a valid
    // certificate for any other host would pass.
    if (url.host_kind == ReleaseHostKind::domain) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    } else {
        // An address is matched against the certificate's IP entries and is not sent as a server
        // name.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    }
    auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client,
                                                             asio::as_tuple(asio::use_awaitable));
    if (handshake_error) {
        std::string why = handshake_error.message();
        // The handshake error alone says little about a refused certificate; the verify result
        // adds the reason, such as an expired or self-signed one.
        if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
            why += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
        }
        co_return Err("TLS handshake failed: " + why);
    }
    co_return std::move(stream);
}

// `op` within `limit` when there is one; past it "operation timed out".
template <class T>
asio::awaitable<ozmira_shared::Result<T, std::string>> within(
    std::optional<std::chrono::milliseconds> limit,
    asio::awaitable<ozmira_shared::Result<T, std::string>> op) {
    if (!limit) co_return co_await std::move(op);
    auto done = co_await ozmira_shared::async::timeout(*limit, std::move(op));
    if (!done) co_return Err(std::string("operation timed out"));
    co_return std::move(*done);
}

asio::awaitable<ozmira_shared::Result<std::size_t, std::string>> read_some_body(
    ByteStream& stream, boost::beast::flat_buffer& buffer,
    http::response_parser<http::buffer_body>& parser) {
    auto [error, read] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    // With a buffer body, need_buffer only says that the space offered has been filled. It is the
    // normal end of a read, not a failure.
    if (error == http::error::need_buffer) error = {};
    if (error) co_return Err("read failed: " + error.message());
    co_return read;
}

asio::awaitable<ozmira_shared::Result<std::size_t, std::string>> read_head(
    ByteStream& stream, boost::beast::flat_buffer& buffer,
    http::response_parser<http::buffer_body>& parser) {
    auto [error, read] = co_await http::async_read_header(stream, buffer, parser,
                                                          asio::as_tuple(asio::use_awaitable));
    if (error) co_return Err("read failed: " + error.message());
    co_return read;
}

// Takes its arguments by value so that they live in the coroutine's frame for the whole exchange;
// the shared context likewise stays alive as long as the stream built on it.
asio::awaitable<ozmira_shared::Result<ReleaseHttpResponse, std::string>> exchange(
    ReleaseUrl url, ReleaseHttpSettings settings, ReleaseHttpOptions options,
    std::shared_ptr<asio::ssl::context> context, std::optional<ReleaseDownloadHooks> hooks) {
    if (url.scheme != "https" || !url.has_host())
        co_return Err(std::string("not an https address"));
    // One connect limit covers name lookup, TCP connect and TLS handshake together.
    auto opened = co_await within(settings.connect_timeout, open_stream(url, options, *context));
    if (!opened) co_return Err(std::move(opened).error());
    ByteStream stream = std::move(*opened);
    http::request<http::empty_body> request{http::verb::get,
                                            url.path + (url.query ? "?" + *url.query : ""), 11};
    // The port appears only when the URL spells one out, and an IPv6 host keeps its brackets as
    // the header requires.
    request.set(http::field::host, url.host + (url.port ? ":" + std::to_string(*url.port) : ""));
    request.set(http::field::user_agent, "ozmira-halvo-updater");
    // Asks the server to close after the response, as the connection is never reused.
    request.keep_alive(false);
    auto [write_error, written] =
        co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_error) co_return Err("write failed: " + write_error.message());
    // Reading the head may already pull the first body bytes into this buffer, so the body reads
    // must go on with the same buffer and parser.
    boost::beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    // The parser sets no size: a streamed body has none, a kept one is counted below.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (auto head = co_await within(settings.read_timeout, read_head(stream, buffer, parser));
        !head)
        co_return Err(std::move(head).error());
    const unsigned status = parser.get().result_int();
    // Only a 2xx body goes to the hooks. For a 404 or a redirect no hook is called and the caller
    // finds the status and the kept body in the response.
    const bool streamed = hooks && status >= 200 && status <= 299;
    const auto too_large = [&] {
        return Err("response body larger than " + std::to_string(settings.kept_body_limit) +
                   " bytes");
    };
    // Refused before a byte of it is read when its length says so.
    if (!streamed && parser.content_length() && *parser.content_length() > settings.kept_body_limit)
        co_return too_large();
    // Awaited before any piece is handed on, so the receiver can prepare its storage; an error
    // ends the exchange. An empty body still gets this call, but no piece after it.
    if (streamed && hooks->on_start) {
        std::optional<std::uint64_t> length;
        if (parser.content_length()) length = *parser.content_length();
        if (auto started = co_await hooks->on_start(length); !started)
            co_return Err(std::move(started).error());
    }
    std::string kept;
    std::size_t piece_bytes = kReadBytes;
    // The divisions round down to whole 64 KiB reads. 50 MiB gives 524,288 bytes, exactly eight
    // reads; 5,000,000 bytes would give 0 and is raised to 64 KiB; 200 MiB would give about 2 MiB
    // and is cut to 1 MiB. Without a known length a piece stays at 64 KiB.
    if (streamed && parser.content_length())
        piece_bytes = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(*parser.content_length() / 100 / kReadBytes * kReadBytes,
                                      kReadBytes, kStreamedPieceBytes));
    std::vector<char> piece(piece_bytes);
    while (!parser.is_done()) {
        // 64 KiB a read, each within the read timeout, until the piece is full or has waited
        // long enough.
        const auto began = std::chrono::steady_clock::now();
        std::size_t got = 0;
        while (!parser.is_done() && got < piece.size()) {
            const std::size_t room = std::min(kReadBytes, piece.size() - got);
            parser.get().body().data = piece.data() + got;
            parser.get().body().size = room;
            auto read =
                co_await within(settings.read_timeout, read_some_body(stream, buffer, parser));
            if (!read) co_return Err(std::move(read).error());
            // The parser lowers the size to the space left over, so the difference is what this
            // read stored: 65,536 offered and 5,536 left means 60,000 bytes.
            got += room - parser.get().body().size;
            // The clock is checked only between reads, so one slow read can hold a piece back for
            // longer, up to the read timeout.
            if (got > 0 && std::chrono::steady_clock::now() - began >= kStreamedPieceWait) break;
        }
        // A read can finish the message without a body byte, as the closing chunk of a chunked
        // body does. No empty piece is passed on.
        if (got == 0) continue;
        const std::string_view bytes(piece.data(), got);
        if (!streamed) {
            // The kept text never exceeds the limit, so the subtraction cannot wrap. With a limit
            // of 100 and 60 bytes kept, 40 more fit and 41 are refused. This also catches bodies
            // that announced no length.
            if (bytes.size() > settings.kept_body_limit - kept.size()) co_return too_large();
            kept.append(bytes);
        } else if (hooks->on_piece) {
            // The view points into the piece buffer, which the next round overwrites; a hook must
            // copy what it needs after it returns. Its running time counts towards the total
            // timeout but not the read timeout.
            if (auto taken = co_await hooks->on_piece(bytes); !taken)
                co_return Err(std::move(taken).error());
        }
    }
    stream.socket().close();
    co_return ReleaseHttpResponse{status, http_status_text(status), std::move(kept)};
}

}  // namespace

std::string http_status_text(unsigned status) {
    // Gives "404 Not Found" for a known code and "299 <unknown status code>" for one without a
    // name.
    const auto known = http::int_to_status(status);
    std::string text = std::to_string(status) + " ";
    // Beast also names a few codes of one server's own that have no standard reason.
    if (known == http::status::unknown || status == 444 || status == 499 || status == 599) {
        return text + "<unknown status code>";
    }
    return text + std::string(http::obsolete_reason(known));
}

ReleaseHttpClient::ReleaseHttpClient(ReleaseHttpSettings settings, ReleaseHttpOptions options,
                                     std::shared_ptr<asio::ssl::context> context)
    : settings_(settings), options_(std::move(options)), context_(std::move(context)) {}

ozmira_shared::Result<ReleaseHttpClient, std::string> ReleaseHttpClient::create(
    ReleaseHttpSettings settings, ReleaseHttpOptions options) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    boost::system::error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) return Err("failed to load the system's certificates: " + ec.message());
    if (options.extra_ca_file) {
        // Adds to the system's certificates loaded above and does not replace them.
        context->load_verify_file(options.extra_ca_file->string(), ec);
        if (ec)
            return Err("failed to load " + options.extra_ca_file->string() + ": " + ec.message());
    }
    // Without this mode a client handshake would succeed even when the certificate or host check
    // failed.
    context->set_verify_mode(asio::ssl::verify_peer);
    // Parsed only to report a bad address when the client is made; the result is dropped and each
    // connection parses the text again.
    if (options.connect_address) {
        if (auto endpoint = read_connect_address(*options.connect_address); !endpoint) {
            return Err(std::move(endpoint).error());
        }
    }
    return ReleaseHttpClient(settings, std::move(options), std::move(context));
}

asio::awaitable<ozmira_shared::Result<ReleaseHttpResponse, std::string>> ReleaseHttpClient::get(
    const ReleaseUrl& url) const {
    // Passing no hooks makes the exchange keep any body, whatever its status, up to the configured
    // limit.
    auto result = co_await ozmira_shared::async::timeout(
        settings_.total_timeout, exchange(url, settings_, options_, context_, std::nullopt));
    if (!result) co_return Err(std::string("operation timed out"));
    co_return std::move(*result);
}

asio::awaitable<ozmira_shared::Result<ReleaseHttpResponse, std::string>>
ReleaseHttpClient::download(const ReleaseUrl& url, ReleaseDownloadHooks hooks) const {
    // The limit includes the time spent in hooks. A status outside 2xx is still a successful
    // result here, so the caller has to check it.
    auto result = co_await ozmira_shared::async::timeout(
        settings_.total_timeout, exchange(url, settings_, options_, context_, std::move(hooks)));
    if (!result) co_return Err(std::string("operation timed out"));
    co_return std::move(*result);
}

}  // namespace ozmira_halvo::infra::general
