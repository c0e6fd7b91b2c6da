// A websocket client connection to a broker: Beast over a plain or TLS socket. A "wss://" peer is
// always verified against the system's default trust store, by its host name (sent as SNI) or IP
// address; nothing here can turn the check off. One reader and one writer may use a connection at
// once; a message larger than 64 MiB fails the read instead of growing the buffer without end.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infra/transport/bounded_sink.hpp"
#include "main/result.hpp"

namespace tessaro::infra::transport::ws_client {

using bounded_sink::WsFrame;
using bounded_sink::WsSink;

inline constexpr std::size_t kWsReadMessageMax = std::size_t{64} << 20;

// The read half of a websocket: the next frame (a close frame's payload is its reason text),
// nullopt once the connection yields no more frames, or the read's error text.
class WsFrameReader {
public:
    virtual ~WsFrameReader() = default;
    virtual boost::asio::awaitable<Result<std::optional<WsFrame>, std::string>> read_frame() = 0;
};

// The parts of a "ws://" or "wss://" URL the connection needs.
struct WsUrl {
    bool tls = true;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // 443 or 80 when the URL names none
    std::string target = "/";
};
// Fails with the reason for any other scheme, an empty host, a bad port or a control character.
Result<WsUrl, std::string> parse_ws_url(std::string_view url);

class WsClientConnection : public WsFrameReader {
public:
    // Websocket pings are answered by the stream itself and are not yielded; pongs are not either.
    boost::asio::awaitable<Result<std::optional<WsFrame>, std::string>> read_frame() override = 0;
    virtual WsSink& sink() = 0;
};

// Resolves, connects, runs the TLS handshake (wss) and the upgrade, without a deadline of its own
// (the caller bounds it). The failure's text: "invalid websocket URL: ...", "dns error: ...",
// "connect failed: ...", "TLS handshake failed: ... (<the verifier's text>)" or
// "websocket upgrade failed: ...". Plain ws is connected to any host: refusing it is the caller's
// rule.
boost::asio::awaitable<Result<std::unique_ptr<WsClientConnection>, std::string>> connect_ws_client(
    std::string_view url);

}  // namespace tessaro::infra::transport::ws_client
