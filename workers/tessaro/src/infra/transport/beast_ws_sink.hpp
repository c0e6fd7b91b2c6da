// A WsSink over a Boost.Beast websocket stream (plain or TLS). Header-only and heavy: include it
// only where a session owns its websocket.
#pragma once

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "infra/transport/bounded_sink.hpp"

namespace tessaro::infra::transport::bounded_sink {

template <class NextLayer>
class BeastWsSink final : public WsSink {
public:
    using Stream = boost::beast::websocket::stream<NextLayer>;

    // The stream must outlive the sink.
    explicit BeastWsSink(Stream& stream) : stream_(stream) {}

protected:
    boost::asio::awaitable<Result<void, std::string>> do_send(WsFrame frame) override {
        // One awaited operation per kind, each result bound to a variable of its own, and no
        // co_await inside a switch: g++ 12 destroys the frame twice otherwise.
        boost::system::error_code ec;
        if (frame.kind == WsFrame::Kind::text || frame.kind == WsFrame::Kind::binary) {
            ec = co_await write_message(frame);
        } else if (frame.kind == WsFrame::Kind::close) {
            ec = co_await write_close();
        } else {
            ec = co_await write_control(frame);
        }
        if (ec) co_return Err(ec.message());
        co_return Ok;
    }

    void do_close() override {
        boost::system::error_code ignored;
        auto& lowest = boost::beast::get_lowest_layer(stream_);
        if constexpr (requires { lowest.socket(); }) {
            lowest.socket().close(ignored);
        } else {
            lowest.close(ignored);
        }
    }

private:
    static constexpr auto token() { return boost::asio::as_tuple(boost::asio::use_awaitable); }

    boost::asio::awaitable<boost::system::error_code> write_message(const WsFrame& frame) {
        stream_.text(frame.kind == WsFrame::Kind::text);
        const auto buffer = boost::asio::buffer(frame.payload);
        auto result = co_await stream_.async_write(buffer, token());
        co_return std::get<0>(result);
    }

    boost::asio::awaitable<boost::system::error_code> write_control(const WsFrame& frame) {
        const std::size_t size = std::min<std::size_t>(frame.payload.size(), 125);
        const boost::beast::websocket::ping_data data(frame.payload.data(), size);
        if (frame.kind == WsFrame::Kind::ping) {
            auto result = co_await stream_.async_ping(data, token());
            co_return std::get<0>(result);
        }
        auto result = co_await stream_.async_pong(data, token());
        co_return std::get<0>(result);
    }

    boost::asio::awaitable<boost::system::error_code> write_close() {
        const boost::beast::websocket::close_reason reason(
            boost::beast::websocket::close_code::normal);
        auto result = co_await stream_.async_close(reason, token());
        co_return std::get<0>(result);
    }

    Stream& stream_;
};

}  // namespace tessaro::infra::transport::bounded_sink
