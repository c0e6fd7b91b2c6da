#include "infra/transport/bounded_sink.hpp"

#include <random>
#include <variant>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::infra::transport::bounded_sink {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using ozmira_shared::error::ApiError;

namespace {

ApiError write_error(std::string_view code, std::string message) {
    // with_message also drops the key; the catalogue's action stays.
    return ozmira_shared::error::api_error_from_code(code).with_message(message);
}

// A deadline too far off to be represented waits without one.
bool representable(std::chrono::nanoseconds deadline) {
    return deadline < std::chrono::hours(24 * 365 * 100);
}

// Closes the sink once `limit` has passed. A write parked in a layer that does not give up on
// cancellation (a TLS stream's) ends only when its socket closes, so the deadline closes it
// rather than waiting for the write to unwind.
asio::awaitable<void> close_sink_when_due(WsSink& sink, async::Clock::duration limit) {
    co_await async::sleep_for(limit);
    sink.close();
}

// Closes the sink at any change of the shutdown watch, or the loss of its sender.
asio::awaitable<void> close_sink_at_shutdown(WsSink& sink, async::WatchReceiver<bool>& shutdown) {
    (void)co_await shutdown.changed();
    sink.close();
}

}  // namespace

asio::awaitable<Result<void, std::string>> WsSink::send(WsFrame frame) {
    if (closed_) co_return Err(std::string("the stream was closed after an unfinished write"));
    auto sent = co_await do_send(std::move(frame));
    co_return sent;
}

void WsSink::close() {
    if (closed_) return;
    closed_ = true;
    do_close();
}

std::uint64_t deadline_ms(std::chrono::nanoseconds deadline) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count());
}

asio::awaitable<Result<void>> write_ws_frame_bounded(WsSink& sink, WsFrame frame,
                                                     std::chrono::nanoseconds deadline,
                                                     std::string_view code) {
    if (!representable(deadline)) {
        auto sent = co_await sink.send(std::move(frame));
        if (!sent)
            co_return Err(write_error(code, "broker websocket write failed: " + sent.error()));
        co_return Ok;
    }
    // The write first: when both are ready at once, the written frame wins.
    auto which = co_await async::select(
        sink.send(std::move(frame)),
        close_sink_when_due(sink, std::chrono::duration_cast<async::Clock::duration>(deadline)));
    if (which.index() == 1) {
        co_return Err(write_error(code, "broker websocket write timed out after " +
                                            std::to_string(deadline_ms(deadline)) + " ms"));
    }
    auto sent = std::get<0>(std::move(which));
    if (!sent) co_return Err(write_error(code, "broker websocket write failed: " + sent.error()));
    co_return Ok;
}

asio::awaitable<Result<WriteOutcome>> write_ws_frame_or_shutdown(
    WsSink& sink, WsFrame frame, std::chrono::nanoseconds deadline, std::string_view code,
    async::WatchReceiver<bool>& shutdown) {
    // Neither branch may starve the other: the race starts from a random one (the kit's select
    // resolves ties by position).
    thread_local std::minstd_rand random{std::random_device{}()};
    const bool shutdown_first = (random() & 1U) != 0;
    Result<WriteOutcome> outcome = WriteOutcome::Written;
    bool cancelled = false;
    if (shutdown_first) {
        auto which =
            co_await async::select(close_sink_at_shutdown(sink, shutdown),
                                   write_ws_frame_bounded(sink, std::move(frame), deadline, code));
        cancelled = which.index() == 0;
        if (!cancelled && !std::get<1>(which)) outcome = Err(std::get<1>(std::move(which)).error());
    } else {
        auto which =
            co_await async::select(write_ws_frame_bounded(sink, std::move(frame), deadline, code),
                                   close_sink_at_shutdown(sink, shutdown));
        cancelled = which.index() == 1;
        if (!cancelled && !std::get<0>(which)) outcome = Err(std::get<0>(std::move(which)).error());
    }
    if (cancelled) {
        // Closed already: the abandoned write may have left part of a frame on the wire.
        co_return WriteOutcome::Cancelled;
    }
    co_return outcome;
}

std::chrono::seconds cqg_write_deadline(CqgWriteClass write_class) {
    static constexpr std::chrono::seconds kDeadlines[] = {
        std::chrono::seconds(5), std::chrono::seconds(2), std::chrono::seconds(1)};
    return kDeadlines[static_cast<std::size_t>(write_class)];
}

asio::awaitable<Result<void>> write_cqg_ws_frame_bounded(WsSink& sink, WsFrame frame,
                                                         CqgWriteClass write_class) {
    auto written = co_await write_ws_frame_bounded(sink, std::move(frame),
                                                   cqg_write_deadline(write_class), "WS0002");
    co_return written;
}

}  // namespace tessaro::infra::transport::bounded_sink
