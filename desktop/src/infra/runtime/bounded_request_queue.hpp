// Bounded request queues: operations that must not overlap are not run by their callers. A caller
// puts a request into a named queue and waits for the answer; one owner task per queue takes the
// requests out and runs them (serial_request_owner.hpp: one at a time; keyed_request_owner.hpp:
// several at once, never two whose keys conflict).
//
//     auto [queue, receiver] = bounded_request_queue<Change,
//     Result<Snapshot>>("adapter_management", 64);
//     runtime.spawn(run_serial_request_queue(std::move(receiver), context, handler, options));
//     ...
//     auto answer = co_await queue.request_reply(change, 120s);   // Result<Reply,
//     RequestQueueError>
//
// Every caller gets two deadlines of the same length, both read from its runtime's clock: one to
// get a slot in the channel (admission), then, afresh from admission, one for the answer (reply).
// Every way of not getting an answer is one of four kinds:
//   Busy           the channel stayed full for the admission deadline (logged);
//   Unavailable    the owner is gone (the channel is closed): at once, not logged;
//   ReplyTimedOut  no answer within the reply deadline (logged "outcome unknown");
//   ReplyDropped   the owner dropped the request without answering.
// The request is never withdrawn: a caller that stops waiting closes its reply channel, and the
// owner discards the request if it has not started it, or runs it to its end and drops the answer.
// Callers therefore report both reply kinds as "outcome unknown".
//
// The handle is cheap to copy; all copies feed the same owner. When every handle is gone the
// channel closes and the owner finishes what it holds and ends.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::runtime {

enum class RequestQueueError : std::uint8_t { Busy, Unavailable, ReplyTimedOut, ReplyDropped };

std::string_view request_queue_error_name(RequestQueueError error);

// What travels through a queue's channel: the request and the channel its answer goes back on.
// The caller holds the receiving end; once it stops waiting, `reply.is_closed()` is true.
template <class Request, class Reply>
struct QueuedRequest {
    Request request;
    ozmira_shared::async::OneshotSender<Reply> reply;
};

namespace detail {
// The two warnings of the queue, with the fields `queue`, `stage` and `timeout_ms`.
void log_admission_timed_out(std::string_view queue, ozmira_shared::async::Clock::duration timeout);
void log_reply_timed_out(std::string_view queue, ozmira_shared::async::Clock::duration timeout);
}  // namespace detail

template <class Request, class Reply>
class BoundedRequestQueue {
public:
    using Queued = QueuedRequest<Request, Reply>;
    using Duration = ozmira_shared::async::Clock::duration;

    // A reserved slot in the channel; dropping it frees the slot for the next caller.
    class Slot {
    public:
        // Hands the request over in the reserved slot and returns the receiving end of its reply
        // channel. Should the owner vanish meanwhile, the request is dropped and the receiver
        // reports the reply channel closed.
        ozmira_shared::async::OneshotReceiver<Reply> send(Request request) && {
            auto [reply_tx, reply_rx] = ozmira_shared::async::oneshot<Reply>();
            (void)permit_.send(Queued{std::move(request), std::move(reply_tx)});
            return std::move(reply_rx);
        }

    private:
        friend class BoundedRequestQueue;
        explicit Slot(ozmira_shared::async::Permit<Queued> permit) : permit_(std::move(permit)) {}
        ozmira_shared::async::Permit<Queued> permit_;
    };

    BoundedRequestQueue(std::string_view name, ozmira_shared::async::Sender<Queued> sender)
        : name_(name), sender_(std::move(sender)) {}

    std::string_view name() const noexcept { return name_; }

    // Waits up to `timeout` for a slot; slots are granted in the order callers asked for one.
    boost::asio::awaitable<ozmira_shared::Result<Slot, RequestQueueError>>
    admit_request_with_timeout(Duration timeout) const {
        auto sender = sender_;
        auto permit = co_await sender.reserve_within(timeout);
        if (!permit) {
            if (permit.error() == ozmira_shared::async::ReserveError::Closed)
                co_return ozmira_shared::Err(RequestQueueError::Unavailable);
            detail::log_admission_timed_out(name_, timeout);
            co_return ozmira_shared::Err(RequestQueueError::Busy);
        }
        co_return Slot(std::move(*permit));
    }

    // Admission, then the hand-over; the receiving end of the reply channel. On failure the
    // request is dropped unsent.
    boost::asio::awaitable<
        ozmira_shared::Result<ozmira_shared::async::OneshotReceiver<Reply>, RequestQueueError>>
    submit_request(Request request, Duration timeout) const {
        auto slot = co_await admit_request_with_timeout(timeout);
        if (!slot) co_return ozmira_shared::Err(slot.error());
        co_return std::move(*slot).send(std::move(request));
    }

    // Admission within `timeout`, then the answer within `timeout` from admission: at most twice
    // `timeout` in all. The answer is whatever the owner sent (which may itself be an error).
    boost::asio::awaitable<ozmira_shared::Result<Reply, RequestQueueError>> request_reply(
        Request request, Duration timeout) const {
        co_return co_await request_reply(std::move(request), timeout, timeout);
    }

    // The same with a reply deadline of its own, counted from admission.
    boost::asio::awaitable<ozmira_shared::Result<Reply, RequestQueueError>> request_reply(
        Request request, Duration admission_timeout, Duration reply_timeout) const {
        auto receiver = co_await submit_request(std::move(request), admission_timeout);
        if (!receiver) co_return ozmira_shared::Err(receiver.error());
        auto& clock = ozmira_shared::async::clock_of(co_await boost::asio::this_coro::executor);
        auto answer =
            co_await ozmira_shared::async::timeout(clock, reply_timeout, receiver->recv());
        if (!answer) {
            receiver->close();
            detail::log_reply_timed_out(name_, reply_timeout);
            co_return ozmira_shared::Err(RequestQueueError::ReplyTimedOut);
        }
        if (!*answer) co_return ozmira_shared::Err(RequestQueueError::ReplyDropped);
        co_return std::move(**answer);
    }

    // Admission within `admission_timeout`, then the answer without a deadline: for requests made
    // from inside another queue's job, whose own caller bounds the whole wait.
    boost::asio::awaitable<ozmira_shared::Result<Reply, RequestQueueError>>
    request_reply_without_deadline(Request request, Duration admission_timeout) const {
        auto receiver = co_await submit_request(std::move(request), admission_timeout);
        if (!receiver) co_return ozmira_shared::Err(receiver.error());
        auto answer = co_await receiver->recv();
        if (!answer) co_return ozmira_shared::Err(RequestQueueError::ReplyDropped);
        co_return std::move(*answer);
    }

private:
    std::string_view name_;  // static text
    ozmira_shared::async::Sender<Queued> sender_;
};

// A queue's handle and the receiving end its owner takes requests from. `capacity` (at least 1)
// bounds the requests in the channel that the owner has not taken yet. `name` must be static text.
template <class Request, class Reply>
std::pair<BoundedRequestQueue<Request, Reply>,
          ozmira_shared::async::Receiver<QueuedRequest<Request, Reply>>>
bounded_request_queue(std::string_view name, std::size_t capacity) {
    auto [tx, rx] = ozmira_shared::async::bounded<QueuedRequest<Request, Reply>>(capacity);
    return {BoundedRequestQueue<Request, Reply>(name, std::move(tx)), std::move(rx)};
}

// "AM0001" with the key "AM0001.busy" (Busy, Unavailable) or "AM0001.outcomeUnknown"
// (ReplyTimedOut, ReplyDropped): the mapping of the adapter management callers.
ozmira_shared::error::ApiError request_queue_error_to_api_error(RequestQueueError error);

}  // namespace ozmira_halvo::infra::runtime
