// One stream type for a connected TCP socket, plain or TLS.
//
// HTTP and websocket code written over `ByteStream` is compiled once for both kinds of connection,
// and the layers beneath it (TLS records, socket reads and writes) are compiled once per program,
// in byte_stream.cpp: the composed operations of Beast and Asio are instantiated for every distinct
// stream and completion handler, and over a concrete TLS stream they were most of the compile time
// of each file that spoke HTTP or websocket. The price is one small allocation per read or write
// for the type-erased handler.
#pragma once

#include <openssl/types.h>

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <memory>
#include <utility>

namespace boost::asio::ssl {
class context;
}

namespace ozmira_shared::net {

// The first buffers of a sequence, at most kMaxBuffers of them: a read or write may always move
// less than it was given, and the caller's composed operation asks again for the rest.
template <class Buffer>
struct BufferRun {
    static constexpr std::size_t kMaxBuffers = 16;
    std::array<Buffer, kMaxBuffers> items{};
    std::size_t count = 0;

    const Buffer* begin() const noexcept { return items.data(); }
    const Buffer* end() const noexcept { return items.data() + count; }

    template <class Sequence>
    static BufferRun first_of(const Sequence& sequence) {
        BufferRun run;
        auto it = boost::asio::buffer_sequence_begin(sequence);
        const auto last = boost::asio::buffer_sequence_end(sequence);
        for (; it != last && run.count < kMaxBuffers; ++it) {
            const Buffer buffer(*it);
            if (buffer.size() != 0) run.items[run.count++] = buffer;
        }
        return run;
    }
};
using ConstBufferRun = BufferRun<boost::asio::const_buffer>;
using MutableBufferRun = BufferRun<boost::asio::mutable_buffer>;

class ByteStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using TransferHandler =
        boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    static ByteStream plain(boost::asio::ip::tcp::socket socket);
    // TLS over a connected socket, before its handshake. The context must outlive the stream.
    static ByteStream tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);

    ByteStream(ByteStream&&) noexcept;
    ByteStream& operator=(ByteStream&&) noexcept;
    ~ByteStream();

    executor_type get_executor() noexcept;
    bool is_tls() const noexcept;
    // The connection beneath: socket options, an abrupt close.
    boost::asio::ip::tcp::socket& socket() noexcept;
    // The TLS session, for host name and verification settings before the handshake; null when
    // the stream is plain.
    SSL* tls_handle() noexcept;

    // The TLS handshake; a plain stream completes at once without error.
    template <class Token>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this, type](auto handler) { start_handshake(type, DoneHandler(std::move(handler))); },
            token);
    }

    // TLS: the close_notify exchange. Plain: the sending half is shut, completing at once.
    template <class Token>
    auto async_shutdown(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) { start_shutdown(DoneHandler(std::move(handler))); }, token);
    }

    template <class MutableBufferSequence, class Token>
    auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
        return initiate_transfer<MutableBufferRun>(&ByteStream::start_read, buffers, token);
    }

    template <class ConstBufferSequence, class Token>
    auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
        return initiate_transfer<ConstBufferRun>(&ByteStream::start_write, buffers, token);
    }

    // How a websocket over this stream closes its connection (found by Beast through
    // argument-dependent lookup): as it would over the socket or the TLS stream beneath, except
    // that a plain client closes at once, without waiting for the server to close first, and that
    // a teardown ends when the reader's cancellation slot is emitted.
    friend void teardown(boost::beast::role_type role, ByteStream& stream,
                         boost::system::error_code& error);
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, ByteStream& stream,
                               Handler&& handler) {
        stream.start_teardown(role, DoneHandler(std::forward<Handler>(handler)));
    }

    // How Beast closes the connection beneath a websocket that failed (found the same way).
    friend void beast_close_socket(ByteStream& stream);

private:
    struct Impl;
    explicit ByteStream(std::unique_ptr<Impl> impl);

    template <class Run, class Buffers, class Token>
    auto initiate_transfer(void (ByteStream::*start)(const Run&, TransferHandler),
                           const Buffers& buffers, Token& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this, start](auto handler, const Run& run) {
                (this->*start)(run, TransferHandler(std::move(handler)));
            },
            token, Run::first_of(buffers));
    }

    void start_handshake(boost::asio::ssl::stream_base::handshake_type type, DoneHandler handler);
    void start_shutdown(DoneHandler handler);
    void start_read(const MutableBufferRun& buffers, TransferHandler handler);
    void start_write(const ConstBufferRun& buffers, TransferHandler handler);
    void start_teardown(boost::beast::role_type role, DoneHandler handler);

    std::unique_ptr<Impl> impl_;
};

}  // namespace ozmira_shared::net
