// Every frame the worker writes to a broker websocket goes through one operation with a deadline:
// a socket that stops accepting data becomes an error within a known time instead of a task that
// hangs.
//
// A write abandoned half-way (its deadline passed, or the worker shut down) can leave part of a
// frame on the wire; the stream is then unusable, so the sink is closed at once: every later write
// fails at once with "broker websocket write failed: ...", and the session's failure path takes
// over. Nothing is retried or logged here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::infra::transport::bounded_sink {

// One websocket message.
struct WsFrame {
    enum class Kind : std::uint8_t { text, binary, ping, pong, close };
    Kind kind = Kind::text;
    std::string payload;
};

// The write half of one websocket connection, used by one writer at a time.
class WsSink {
public:
    virtual ~WsSink() = default;

    // Writes and flushes one frame; the stream's error text on failure. A closed sink fails at
    // once.
    boost::asio::awaitable<Result<void, std::string>> send(WsFrame frame);
    // Closes the stream under any write still in progress; later writes fail at once.
    void close();
    bool is_closed() const { return closed_; }

protected:
    virtual boost::asio::awaitable<Result<void, std::string>> do_send(WsFrame frame) = 0;
    virtual void do_close() = 0;

private:
    bool closed_ = false;
};

// The deadline in whole milliseconds, as errors report it (1.5 s is 1500, 0.0009 s is 0).
std::uint64_t deadline_ms(std::chrono::nanoseconds deadline);

// Writes the frame before the deadline, or fails with the catalogue error of `code` whose message
// is "broker websocket write failed: <the stream's text>" or "broker websocket write timed out
// after <ms> ms", without key or fields.
boost::asio::awaitable<Result<void>> write_ws_frame_bounded(WsSink& sink, WsFrame frame,
                                                            std::chrono::nanoseconds deadline,
                                                            std::string_view code);

enum class WriteOutcome : std::uint8_t { Written, Cancelled };

// As write_ws_frame_bounded, raced fairly against the shutdown watch: any change of it, or the
// loss of its sender, abandons the write and answers Cancelled.
boost::asio::awaitable<Result<WriteOutcome>> write_ws_frame_or_shutdown(
    WsSink& sink, WsFrame frame, std::chrono::nanoseconds deadline, std::string_view code,
    ozmira_shared::async::WatchReceiver<bool>& shutdown);

// The write classes of the CQG session and their deadlines: 5 s, 2 s, 1 s (pong replies).
enum class CqgWriteClass : std::uint8_t { critical = 0, control = 1, keepalive = 2 };
std::chrono::seconds cqg_write_deadline(CqgWriteClass write_class);

// write_ws_frame_bounded with WS0002 and the class's deadline.
boost::asio::awaitable<Result<void>> write_cqg_ws_frame_bounded(WsSink& sink, WsFrame frame,
                                                                CqgWriteClass write_class);

}  // namespace tessaro::infra::transport::bounded_sink
