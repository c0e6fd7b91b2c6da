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

// Closes the sink once `deadline` has passed; true then, false when the wait was cancelled. A
// write parked in a layer that does not give up on cancellation (a TLS stream's) ends only when its
// socket closes, so the deadline closes it rather than waiting for the write to unwind. The wait
// answers its cancellation instead of throwing: losing to the write is the common case of every
// frame, and an unwinding branch costs more than the write itself.
asio::awaitable<bool> close_sink_when_due(WsSink& sink, async::Clock& clock,
                                          async::Clock::time_point deadline) {
    const bool reached = co_await clock.wait_until(deadline);
    if (reached) sink.close();
    co_return reached;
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
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    const auto due = clock.now() + std::chrono::duration_cast<async::Clock::duration>(deadline);
    // The write first: when both are ready at once, the written frame wins.
    auto which =
        co_await async::select(sink.send(std::move(frame)), close_sink_when_due(sink, clock, due));
    if (which.index() == 1) {
        // The deadline branch ends with a value only when it was reached or when this whole wait
        // is being cancelled.
        if (!std::get<1>(which)) async::detail::throw_cancelled();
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
    if (!representable(deadline)) {
        auto which =
            co_await async::select(close_sink_at_shutdown(sink, shutdown),
                                   write_ws_frame_bounded(sink, std::move(frame), deadline, code));
        if (which.index() == 0) co_return WriteOutcome::Cancelled;
        auto written = std::get<1>(std::move(which));
        if (!written) co_return Err(std::move(written).error());
        co_return WriteOutcome::Written;
    }
    // One race of the write, its deadline and the shutdown watch. Neither the write nor the
    // shutdown may starve the other: the race starts from a random one (the kit's select resolves
    // ties by position); the written frame still wins over its deadline when both are ready.
    thread_local std::minstd_rand random{std::random_device{}()};
    const bool shutdown_first = (random() & 1U) != 0;
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    const auto due = clock.now() + std::chrono::duration_cast<async::Clock::duration>(deadline);
    // 0 written or failed, 1 deadline, 2 shutdown.
    std::size_t winner = 0;
    bool reached = false;
    Result<void, std::string> sent = Ok;
    if (shutdown_first) {
        auto which = co_await async::select(close_sink_at_shutdown(sink, shutdown),
                                            sink.send(std::move(frame)),
                                            close_sink_when_due(sink, clock, due));
        winner = which.index() == 0 ? 2 : which.index() - 1;
        if (which.index() == 1) {
            sent = std::get<1>(std::move(which));
        } else if (which.index() == 2) {
            reached = std::get<2>(which);
        }
    } else {
        auto which = co_await async::select(sink.send(std::move(frame)),
                                            close_sink_when_due(sink, clock, due),
                                            close_sink_at_shutdown(sink, shutdown));
        winner = which.index();
        if (which.index() == 0) {
            sent = std::get<0>(std::move(which));
        } else if (which.index() == 1) {
            reached = std::get<1>(which);
        }
    }
    // Closed already: an abandoned write may have left part of a frame on the wire.
    if (winner == 2) co_return WriteOutcome::Cancelled;
    if (winner == 1) {
        if (!reached) async::detail::throw_cancelled();
        co_return Err(write_error(code, "broker websocket write timed out after " +
                                            std::to_string(deadline_ms(deadline)) + " ms"));
    }
    if (!sent) co_return Err(write_error(code, "broker websocket write failed: " + sent.error()));
    co_return WriteOutcome::Written;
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
