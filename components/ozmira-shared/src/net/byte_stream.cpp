#include "ozmira_shared/net/byte_stream.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <variant>

namespace ozmira_shared::net {

namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsStream = boost::beast::ssl_stream<tcp::socket>;

// Completes a handler as a finished asynchronous operation would: never inside the call that
// started it, and on the handler's own executor (the stream's only when it has none). A stream
// may be used by another task than the one that opened it (a login hands its websocket to the
// session's task), and a handler run on the opener's strand would resume its coroutine there.
void complete_later(const asio::any_io_executor& executor, ByteStream::DoneHandler handler,
                    boost::system::error_code error) {
    // Queued on `executor`, then dispatched to the executor the handler carries.
    asio::post(executor, asio::append(std::move(handler), error));
}
}  // namespace

struct ByteStream::Impl {
    std::variant<tcp::socket, TlsStream> stream;
};

ByteStream::ByteStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

ByteStream ByteStream::plain(tcp::socket socket) {
    return ByteStream(std::make_unique<Impl>(Impl{std::move(socket)}));
}

ByteStream ByteStream::tls(tcp::socket socket, asio::ssl::context& context) {
    return ByteStream(std::make_unique<Impl>(Impl{std::variant<tcp::socket, TlsStream>(
        std::in_place_type<TlsStream>, std::move(socket), context)}));
}

ByteStream::executor_type ByteStream::get_executor() noexcept {
    return socket().get_executor();
}

bool ByteStream::is_tls() const noexcept {
    return std::holds_alternative<TlsStream>(impl_->stream);
}

tcp::socket& ByteStream::socket() noexcept {
    return std::visit(
        [](auto& stream) -> tcp::socket& { return boost::beast::get_lowest_layer(stream); },
        impl_->stream);
}

SSL* ByteStream::tls_handle() noexcept {
    auto* tls = std::get_if<TlsStream>(&impl_->stream);
    return tls == nullptr ? nullptr : tls->native_handle();
}

void ByteStream::start_handshake(asio::ssl::stream_base::handshake_type type, DoneHandler handler) {
    if (auto* tls = std::get_if<TlsStream>(&impl_->stream)) {
        tls->async_handshake(type, std::move(handler));
        return;
    }
    complete_later(get_executor(), std::move(handler), {});
}

void ByteStream::start_shutdown(DoneHandler handler) {
    if (auto* tls = std::get_if<TlsStream>(&impl_->stream)) {
        tls->async_shutdown(std::move(handler));
        return;
    }
    boost::system::error_code error;
    socket().shutdown(tcp::socket::shutdown_send, error);
    complete_later(get_executor(), std::move(handler), error);
}

void ByteStream::start_read(const MutableBufferRun& buffers, TransferHandler handler) {
    std::visit([&](auto& stream) { stream.async_read_some(buffers, std::move(handler)); },
               impl_->stream);
}

void ByteStream::start_write(const ConstBufferRun& buffers, TransferHandler handler) {
    std::visit([&](auto& stream) { stream.async_write_some(buffers, std::move(handler)); },
               impl_->stream);
}

void ByteStream::start_teardown(boost::beast::role_type role, DoneHandler handler) {
    // A plain client closes its connection at once: the websocket's closing handshake is over (or
    // the websocket failed the connection over a frame it refused), and waiting for the server to
    // close first, as the socket's own teardown does, would wait for ever on a server that never
    // does. Over TLS the close_notify exchange runs as the TLS stream's teardown runs it.
    if (role == boost::beast::role_type::client && !is_tls()) {
        boost::system::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
        complete_later(get_executor(), std::move(handler), {});
        return;
    }
    // Beast's teardown posts its completion through the handler's executor with blocking.never,
    // which the erased handler's executor does not offer (Boost 1.81): the stream's own executor
    // stands in, and the completion then moves on to the handler's own (see complete_later). The
    // handler's cancellation slot goes with it, so that the reader's deadline also ends a
    // teardown that waits for a peer that never answers.
    const auto slot = asio::get_associated_cancellation_slot(handler);
    auto bound = asio::bind_cancellation_slot(
        slot, asio::bind_executor(get_executor(),
                                  [executor = get_executor(), handler = std::move(handler)](
                                      boost::system::error_code error) mutable {
                                      complete_later(executor, std::move(handler), error);
                                  }));
    std::visit(
        [&](auto& stream) {
            using boost::beast::websocket::async_teardown;
            async_teardown(role, stream, std::move(bound));
        },
        impl_->stream);
}

void teardown(boost::beast::role_type role, ByteStream& stream, boost::system::error_code& error) {
    if (role == boost::beast::role_type::client && !stream.is_tls()) {  // as start_teardown
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
        error = {};
        return;
    }
    std::visit(
        [&](auto& inner) {
            using boost::beast::websocket::teardown;
            teardown(role, inner, error);
        },
        stream.impl_->stream);
}

void beast_close_socket(ByteStream& stream) {
    boost::system::error_code ignored;
    stream.socket().close(ignored);
}

}  // namespace ozmira_shared::net
