// A websocket client for the CQG simulator's tests: ws or wss to 127.0.0.1, the server's
// certificate verified for "localhost" against OpenSSL's default paths (which SSL_CERT_FILE
// points at the simulator's test authority). Each operation runs the client's own io_context on
// the calling thread within a deadline of real time.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "ozmira_shared/net/byte_stream.hpp"

namespace tessaro_test_support {

// Turns Boost's asynchronous socket, TLS and websocket calls into blocking ones for a test.
// connect() builds the stack from the bottom up, and the reads and writes then go through ws_.
// Each operation starts one asynchronous call whose handler stores its result in a local of the
// caller, then calls run(), which returns only once that handler is done. A deadline that passes
// during a read or write closes the socket, so the client is of no further use after it. Pings are
// collected only while a read is running.
class CqgTestClient {
public:
    struct Frame {
        bool binary = true;
        std::string bytes;
    };

    // Connects and upgrades; null with `error` set when any step fails or the deadline passes.
    static std::unique_ptr<CqgTestClient> connect(
        std::uint16_t port, bool tls, std::string& error,
        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        // The constructor is private, so make_unique cannot reach it. The client lives on the heap
        // and stays at one address: ws_ refers to stream_, and the control callback holds this.
        auto client = std::unique_ptr<CqgTestClient>(new CqgTestClient());
        // The limit applies to each step anew, not to the whole: with TLS and the default 30
        // seconds, the connect, handshake and upgrade may take up to 90 seconds together.
        if (!client->open(port, tls, error, limit)) return nullptr;
        return client;
    }

    bool send_bytes(const std::string& bytes, bool binary = true,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        // Sets the type of the messages written from here on, so it must come before the write.
        ws_->binary(binary);
        boost::system::error_code result = boost::asio::error::timed_out;
        // The buffer only points at the caller's bytes and the handler at `result`; both stay
        // valid because run() does not return before the write has ended.
        ws_->async_write(boost::asio::buffer(bytes),
                         [&](boost::system::error_code ec, std::size_t) { result = ec; });
        run(limit);
        return !result;
    }
    // False means either that the message could not be encoded, in which case nothing was sent, or
    // that the write failed. It goes out as a binary message with the default limit.
    bool send(const tessaro::adapters::cqg::webapi::ClientMsg& message) {
        std::vector<std::byte> bytes;
        if (!tessaro::adapters::cqg::webapi::encode_cqg_client_msg(message, bytes)) return false;
        return send_bytes(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // The next message, or nullopt with `error` (websocket::error::closed after a close frame,
    // whose reason is close_reason()).
    std::optional<Frame> read(boost::system::error_code& error,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        boost::beast::flat_buffer buffer;
        // Holds only until the handler runs: after a deadline the handler replaces it with the
        // error that closing the socket caused, so a test should not rely on timed_out itself.
        error = boost::asio::error::timed_out;
        ws_->async_read(buffer, [&](boost::system::error_code ec, std::size_t) { error = ec; });
        run(limit);
        if (error) return std::nullopt;
        // got_binary() describes the message just read, so it is taken here, before another read
        // can change it.
        return Frame{ws_->got_binary(), boost::beast::buffers_to_string(buffer.data())};
    }
    // `error` is written only on failure, with the text of either the read error or the decoder's
    // error. The frame's type is not checked, so a text message is decoded like a binary one.
    std::optional<tessaro::adapters::cqg::webapi::ServerMsg> read_server_msg(
        std::string& error, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        boost::system::error_code ec;
        const auto frame = read(ec, limit);
        if (!frame) {
            error = ec.message();
            return std::nullopt;
        }
        const auto* data = reinterpret_cast<const std::byte*>(frame->bytes.data());
        auto decoded =
            tessaro::adapters::cqg::webapi::decode_cqg_server_msg({data, frame->bytes.size()});
        if (!decoded) {
            error = decoded.error().render();
            return std::nullopt;
        }
        return std::move(*decoded);
    }

    boost::beast::websocket::close_reason close_reason() const { return ws_->reason(); }
    // Websocket pings the server sent, seen while reading.
    const std::vector<std::string>& pings() const { return pings_; }

private:
    CqgTestClient() : context_(boost::asio::ssl::context::tls_client) {}

    // The steps depend on each other: the TCP socket is moved into the byte stream, and the
    // websocket is laid over that stream. The prefix of `error` ("connect: ", "handshake: " or
    // "upgrade: ") tells which step failed.
    bool open(std::uint16_t port, bool tls, std::string& error, std::chrono::milliseconds limit) {
        boost::asio::ip::tcp::socket socket(io_);
        boost::system::error_code ec = boost::asio::error::timed_out;
        socket.async_connect({boost::asio::ip::make_address("127.0.0.1"), port},
                             [&](boost::system::error_code result) { ec = result; });
        run(limit);
        if (ec) {
            error = "connect: " + ec.message();
            return false;
        }
        if (tls) {
            context_.set_default_verify_paths();
            // Set before the stream is made, because an OpenSSL connection takes its verify mode
            // from the context when it is created.
            context_.set_verify_mode(boost::asio::ssl::verify_peer);
            stream_.emplace(ozmira_shared::net::ByteStream::tls(std::move(socket), context_));
            // The first call makes verification compare the certificate's name, the second sends
            // the name to the server in the handshake. The socket was connected by address, so
            // neither name is known otherwise, and both must be set before the handshake.
            SSL_set1_host(stream_->tls_handle(), "localhost");
            SSL_set_tlsext_host_name(stream_->tls_handle(), "localhost");
            ec = boost::asio::error::timed_out;
            stream_->async_handshake(boost::asio::ssl::stream_base::client,
                                     [&](boost::system::error_code result) { ec = result; });
            run(limit);
            if (ec) {
                error = "handshake: " + ec.message();
                return false;
            }
        } else {
            stream_.emplace(ozmira_shared::net::ByteStream::plain(std::move(socket)));
        }
        ws_.emplace(*stream_);
        // Set before the upgrade so that no ping is missed. The payload is valid only during the
        // callback, hence the copy.
        ws_->control_callback(
            [this](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
                if (kind == boost::beast::websocket::frame_type::ping) pings_.emplace_back(payload);
            });
        ec = boost::asio::error::timed_out;
        ws_->async_handshake("localhost", "/",
                             [&](boost::system::error_code result) { ec = result; });
        run(limit);
        if (ec) {
            error = "upgrade: " + ec.message();
            return false;
        }
        return true;
    }

    // Runs the started operation to its end; past the deadline the connection is closed, which
    // ends it with an error.
    void run(std::chrono::milliseconds limit) {
        // A context that ran out of work stays stopped, and without the restart the next run_for
        // would return at once without running the new operation.
        io_.restart();
        io_.run_for(limit);
        // Not stopped means the operation is still pending at the deadline. The second run lets
        // its handler finish, since it writes to locals that are gone once the caller returns.
        if (!io_.stopped()) {
            boost::system::error_code ignored;
            if (stream_) stream_->socket().close(ignored);
            io_.restart();
            io_.run();
        }
    }

    // The order matters on destruction, which runs from the bottom up: ws_ goes before the stream
    // it refers to, and the stream before the io_context its socket belongs to.
    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    std::optional<ozmira_shared::net::ByteStream> stream_;
    std::optional<boost::beast::websocket::stream<ozmira_shared::net::ByteStream&>> ws_;
    std::vector<std::string> pings_;
};

}  // namespace tessaro_test_support
