#include "infra/transport/bounded_sink.hpp"

#include <boost/asio/steady_timer.hpp>
#include <memory>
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

// The deadline of one write on the real clock. A frame is written in a few microseconds and its
// deadline almost never fires, so the deadline is no racing coroutine of its own: a timer beside
// the write whose handler closes the sink, which ends the parked write with an error. The
// handler runs on the writer's executor (the same strand), so it and the writer never overlap.
struct SteadyWriteDeadline {
    WsSink* sink = nullptr;  // null once the write has ended
    bool reached = false;
};

// Ends the write's deadline however the write ends: a handler already queued finds no sink.
class SteadyDeadlineGuard {
public:
    SteadyDeadlineGuard(std::shared_ptr<SteadyWriteDeadline> state, asio::steady_timer& timer)
        : state_(std::move(state)), timer_(timer) {}
    SteadyDeadlineGuard(const SteadyDeadlineGuard&) = delete;
    SteadyDeadlineGuard& operator=(const SteadyDeadlineGuard&) = delete;
    ~SteadyDeadlineGuard() {
        state_->sink = nullptr;
        timer_.cancel();
    }

private:
    std::shared_ptr<SteadyWriteDeadline> state_;
    asio::steady_timer& timer_;
};

ApiError timed_out_error(std::string_view code, std::chrono::nanoseconds deadline) {
    return write_error(code, "broker websocket write timed out after " +
                                 std::to_string(deadline_ms(deadline)) + " ms");
}

// write_ws_frame_bounded on the real clock (see SteadyWriteDeadline).
asio::awaitable<Result<void>> write_before_steady_deadline(WsSink& sink, WsFrame frame,
                                                           async::Clock::time_point due,
                                                           std::chrono::nanoseconds deadline,
                                                           std::string_view code) {
    auto state = std::make_shared<SteadyWriteDeadline>();
    state->sink = &sink;
    asio::steady_timer timer(co_await asio::this_coro::executor, due);
    timer.async_wait([state](const boost::system::error_code& ec) {
        if (ec || state->sink == nullptr) return;
        state->reached = true;
        state->sink->close();
    });
    Result<void, std::string> sent = Ok;
    {
        SteadyDeadlineGuard guard(state, timer);
        sent = co_await sink.send(std::move(frame));
    }
    // Written before the deadline's handler could run: the written frame wins.
    if (sent) co_return Ok;
    if (state->reached) co_return Err(timed_out_error(code, deadline));
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
        // The caller is being cancelled and the write was abandoned: part of the frame may be on
        // the wire. The caller ends as a wait of the kit ends (detail/wait_list.hpp).
        sink.close();
        if (async::detail::is_kit_cancellation(cancellation.cancelled())) {
            co_await asio::this_coro::throw_if_cancelled(false);
            co_await async::detail::dropped_wait();
        }
        async::detail::throw_cancelled();
    }
    co_return Err(write_error(code, "broker websocket write failed: " + sent.error()));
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
    if (dynamic_cast<async::SteadyClock*>(&clock) != nullptr) {
        auto written =
            co_await write_before_steady_deadline(sink, std::move(frame), due, deadline, code);
        co_return written;
    }
    // Any other clock (virtual time): the deadline is a wait of that clock, raced against the
    // write. The write first: when both are ready at once, the written frame wins.
    auto which =
        co_await async::select(sink.send(std::move(frame)), close_sink_when_due(sink, clock, due));
    if (which.index() == 1) {
        // The deadline branch ends with a value only when it was reached or when this whole wait
        // is being cancelled.
        if (!std::get<1>(which)) async::detail::throw_cancelled();
        co_return Err(timed_out_error(code, deadline));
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
        co_return Err(timed_out_error(code, deadline));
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
