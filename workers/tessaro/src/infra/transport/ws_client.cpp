/*
 * Turns a URL into an upgraded websocket and then yields its incoming messages as frames. The URL
 * is split first; the connect coroutine then resolves, opens the socket, sets up TLS if the scheme
 * asks for it, and hands the resulting byte stream to a connection object that runs the upgrade. A
 * caller gets that object only after the upgrade succeeded; an earlier failure comes back as text,
 * and the locals close what was opened. Reading and writing share one Beast stream, while the read
 * buffer and the read's cancellation signal serve one read at a time.
 */
#include "infra/transport/ws_client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>

#include "infra/transport/beast_ws_sink.hpp"
#include "infra/transport/peer_address.hpp"
#include "ozmira_shared/net/byte_stream.hpp"

namespace tessaro::infra::transport::ws_client {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ozmira_shared::net::ByteStream;

// With this token an operation's error code arrives as the first element of a tuple instead of
// being thrown, which is why the awaits below unpack their results and test the error themselves.
constexpr auto ws_token() {
    return asio::as_tuple(asio::use_awaitable);
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// compare below 0x20 and be refused as a control character.
bool ws_url_control_character(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// from_chars stops at the first character that is not a digit, so the end check is what refuses
// "80a"; "65536" parses whole but fails the range, and "0" fails it too.
bool ws_port_text_valid(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// How a caller's cancellation reaches a websocket read. Beast's read of a frame is a chain of reads
// of the socket beneath, and a cancellation that comes between two of them (the first has
// completed, the read has not yet asked for the rest of the frame) finds no operation to end and
// is lost: the read would then wait for the peer's next bytes, past the deadline that cancelled
// it. So the read takes its cancellation through a slot of its own, and a terminal cancellation
// also closes the socket, which ends the read at whichever step it is: after a terminal
// cancellation of its read, a websocket is fit only to be closed. The caller's cancellation is
// emitted on its strand, where the read's steps run, so the close never races them. The read's
// signal belongs to the connection (one read at a time), so the handler memory of its slot is
// reused frame after frame.
class WsReadCancellation {
public:
    WsReadCancellation(const asio::cancellation_state& caller, asio::cancellation_signal& read,
                       tcp::socket& socket)
        : caller_(caller.slot()), read_(read) {
        // Without a connected slot the caller cannot cancel, so there is nothing to forward and
        // the read runs until it ends by itself.
        if (!caller_.is_connected()) return;
        // The handler holds references to the signal and the socket, so it must not outlive
        // either; the destructor removes it. A partial or total cancellation is only forwarded,
        // and the socket stays open.
        caller_.assign([&read, &socket](asio::cancellation_type_t type) {
            read.emit(type);
            if ((type & asio::cancellation_type::terminal) != asio::cancellation_type::none) {
                boost::system::error_code ignored;
                socket.close(ignored);
            }
        });
    }
    WsReadCancellation(const WsReadCancellation&) = delete;
    WsReadCancellation& operator=(const WsReadCancellation&) = delete;
    // Runs when read_frame leaves its scope, on every return path, so a cancellation arriving
    // between two reads cannot close the socket through a handler left behind.
    ~WsReadCancellation() {
        if (caller_.is_connected()) caller_.clear();
    }

    asio::cancellation_slot slot() { return read_.slot(); }

private:
    asio::cancellation_slot caller_;
    asio::cancellation_signal& read_;
};

class BeastWsClientConnection final : public WsClientConnection {
public:
    using Stream = beast::websocket::stream<ByteStream>;

    // A TLS stream keeps its context alive; a plain one has none.
    BeastWsClientConnection(ByteStream next, std::shared_ptr<asio::ssl::context> context)
        : context_(std::move(context)), stream_(std::move(next)), sink_(stream_) {
        stream_.read_message_max(kWsReadMessageMax);
        // The callback captures this, so the object must stay at one address; connect_ws_client
        // keeps it behind a unique_ptr. Beast calls it from inside a read, so pongs are noticed
        // only while read_frame is running.
        stream_.control_callback(
            [this](beast::websocket::frame_type kind, beast::string_view body) {
                if (kind == beast::websocket::frame_type::pong && pong_observer_)
                    pong_observer_(std::string_view(body.data(), body.size()));
            });
    }

    // Builds the Host value, which needs the brackets back around an IPv6 address and names the
    // port only when it is not the scheme's default: ::1 with port 8080 gives "[::1]:8080", while
    // a wss host on 443 goes without a port.
    asio::awaitable<Result<void, std::string>> upgrade(const WsUrl& url) {
        const bool v6 = url.host.find(':') != std::string::npos;
        std::string host = v6 ? "[" + url.host + "]" : url.host;
        const bool default_port = url.port == (url.tls ? "443" : "80");
        if (!default_port) host += ":" + url.port;
        auto [error] = co_await stream_.async_handshake(host, url.target, ws_token());
        if (error) co_return Err("websocket upgrade failed: " + error.message());
        co_return Ok;
    }

    asio::awaitable<Result<std::optional<WsFrame>, std::string>> read_frame() override {
        // async_read appends to the buffer, so without this the previous message would be returned
        // again in front of the new one. Clearing keeps the allocated memory for reuse.
        buffer_.clear();
        // Must live until the await below completes, since its destructor disconnects the caller's
        // cancellation.
        WsReadCancellation cancellation(co_await asio::this_coro::cancellation_state,
                                        read_cancellation_, stream_.next_layer().socket());
        auto [error, size] = co_await stream_.async_read(
            buffer_, asio::bind_cancellation_slot(cancellation.slot(), ws_token()));
        (void)size;
        if (error == beast::websocket::error::closed) {
            co_return std::optional<WsFrame>(
                WsFrame{WsFrame::Kind::close, std::string(stream_.reason().reason.c_str())});
        }
        // The peer went away without a websocket close. stream_truncated is the TLS form of this,
        // a connection cut without close_notify; all three count as the end of frames, not as a
        // read error.
        if (error == asio::error::eof || error == beast::http::error::end_of_stream ||
            error == asio::ssl::error::stream_truncated) {
            co_return std::optional<WsFrame>();
        }
        if (error) co_return Err(error.message());
        co_return std::optional<WsFrame>(
            WsFrame{stream_.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary,
                    beast::buffers_to_string(buffer_.data())});
    }

    WsSink& sink() override { return sink_; }

    void on_pong(std::function<void(std::string_view)> observer) override {
        pong_observer_ = std::move(observer);
    }

private:
    std::shared_ptr<asio::ssl::context> context_;  // declared first: the stream over it goes first
    Stream stream_;
    // Initialised from stream_, so it has to stay declared after it.
    bounded_sink::BeastWsSink<ByteStream> sink_;
    beast::flat_buffer buffer_;
    asio::cancellation_signal read_cancellation_;  // see WsReadCancellation
    std::function<void(std::string_view)> pong_observer_;
};

// Leaves TLS 1.2 as the lowest version. Each step runs only if the ones before it succeeded, so
// the text returned belongs to the first failure.
Result<std::shared_ptr<asio::ssl::context>, std::string> ws_tls_context() {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    boost::system::error_code error;
    context->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                             asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1,
                         error);
    if (!error) context->set_default_verify_paths(error);
    if (!error) context->set_verify_mode(asio::ssl::verify_peer, error);
    if (error) return Err(error.message());
    return context;
}

}  // namespace

Result<WsUrl, std::string> parse_ws_url(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), ws_url_control_character))
        return Err(std::string("control character in URL"));
    WsUrl out;
    std::string_view rest = url;
    if (rest.starts_with("wss://")) {
        rest.remove_prefix(6);
    } else if (rest.starts_with("ws://")) {
        out.tls = false;
        rest.remove_prefix(5);
    } else {
        return Err(std::string("unsupported URL scheme"));
    }
    const auto slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        out.target = std::string(rest.substr(slash));
        if (const auto hash = out.target.find('#'); hash != std::string::npos)
            out.target.resize(hash);
        if (!out.target.starts_with('/')) out.target.insert(0, "/");
    }
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return Err(std::string("invalid IPv6 address"));
        out.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Err(std::string("invalid port"));
            port = after.substr(1);
        }
    } else {
        if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
        }
        out.host = std::string(authority);
    }
    if (out.host.empty()) return Err(std::string("empty host"));
    if (out.host.find_first_of(" @") != std::string::npos) return Err(std::string("invalid host"));
    if (port.empty()) {
        out.port = out.tls ? "443" : "80";
    } else if (ws_port_text_valid(port)) {
        out.port = std::string(port);
    } else {
        return Err(std::string("invalid port"));
    }
    return out;
}

// The view is read when the awaitable starts running, not when the function is called, so its text
// must still exist then; afterwards the parsed URL owns its own strings.
asio::awaitable<Result<std::unique_ptr<WsClientConnection>, std::string>> connect_ws_client(
    std::string_view url_text) {
    auto url = parse_ws_url(url_text);
    if (!url) co_return Err("invalid websocket URL: " + url.error());
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_error, resolved] =
        co_await resolver.async_resolve(url->host, url->port, ws_token());
    if (resolve_error) co_return Err("dns error: " + resolve_error.message());
    tcp::socket socket(executor);
    // Tries the resolved endpoints in turn until one accepts.
    auto [connect_error, where] = co_await asio::async_connect(socket, resolved, ws_token());
    (void)where;
    if (connect_error) co_return Err("connect failed: " + connect_error.message());
    // Sends small frames without waiting to coalesce them. A refusal costs only latency, so it
    // does not fail the connection.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);

    if (!url->tls) {
        auto connection = std::make_unique<BeastWsClientConnection>(
            ByteStream::plain(std::move(socket)), nullptr);
        auto upgraded = co_await connection->upgrade(*url);
        if (!upgraded) co_return Err(std::move(upgraded).error());
        co_return std::unique_ptr<WsClientConnection>(std::move(connection));
    }
    auto context = ws_tls_context();
    if (!context) co_return Err("TLS setup failed: " + context.error());
    // The stream is declared after the context it uses, so on an early return it is destroyed
    // first.
    auto tls = ByteStream::tls(std::move(socket), **context);
    SSL* session = tls.tls_handle();
    // Has to precede the handshake: SNI travels in the first client message, and the expected name
    // is checked while the certificate is verified.
    name_tls_peer(session, url->host, true);
    auto [handshake_error] =
        co_await tls.async_handshake(asio::ssl::stream_base::client, ws_token());
    if (handshake_error) {
        std::string why = handshake_error.message();
        // Adds the verifier's reason, such as an expired certificate, to the general handshake
        // error. The result stays X509_V_OK when the handshake failed for another cause, and then
        // nothing is added.
        if (const long verify = SSL_get_verify_result(session); verify != X509_V_OK)
            why += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
        co_return Err("TLS handshake failed: " + why);
    }
    // The shared context moves in along with the stream, because the local pointer ends with this
    // coroutine while the connection lives on.
    auto connection =
        std::make_unique<BeastWsClientConnection>(std::move(tls), std::move(*context));
    auto upgraded = co_await connection->upgrade(*url);
    if (!upgraded) co_return Err(std::move(upgraded).error());
    co_return std::unique_ptr<WsClientConnection>(std::move(connection));
}

}  // namespace tessaro::infra::transport::ws_client
