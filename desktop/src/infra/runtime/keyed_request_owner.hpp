// The keyed owner of a bounded request queue: several requests at once, never two whose keys
// conflict, and at most `capacity` requests held (waiting plus running).
//
// The key set of a request is a list of texts (possibly empty), or none for an exclusive request.
// Two requests conflict when either is exclusive or their lists share a text (byte for byte). So
// requests that share a key start strictly in arrival order and never overlap; requests with
// disjoint keys run together, and a later one may start before an earlier blocked one; an
// exclusive request starts only when nothing runs and nothing waits before it, and holds back
// everything that arrives after it; an empty key set conflicts only with exclusive requests.
//
// The owner repeats: scan the waiting list from its start, dropping entries whose caller stopped
// waiting and starting every entry that conflicts with nothing running and nothing waiting before
// it; then wait for a running request to finish or, while it holds fewer than `capacity`, for the
// next request in the channel, finishing requests first. When every queue handle is gone it still
// runs what it holds, then ends.
//
// Each started request runs `handler(context, request)` (a copy of the context) as a task of its
// own on the owner's strand: the requests interleave at their waits but never run at the same
// instant, so a handler that blocks its thread stalls the whole queue; blocking work belongs on
// the blocking pool. A handler that throws is answered with `handler_failed(text)` (the queue's
// "<code>.outcomeUnknown") and logged; the owner and every other request carry on. That includes
// Asio's operation_aborted, unless the request's task is being ended (the owner's end).
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"

namespace ozmira_halvo::infra::runtime {

using RequestKeys = std::optional<std::vector<std::string>>;

bool request_keys_conflict(const RequestKeys& a, const RequestKeys& b);

namespace detail {
void log_keyed_handler_failed(std::string_view queue, std::string_view error);
void log_keyed_capacity_zero(std::string_view queue);

// Tells the owner that the request with `id` has ended, however its task ends.
struct FinishedSignal {
    ozmira_shared::async::UnboundedSender<std::uint64_t> finished;
    std::uint64_t id;
    FinishedSignal(ozmira_shared::async::UnboundedSender<std::uint64_t> tx,
                   std::uint64_t request_id)
        : finished(std::move(tx)), id(request_id) {}
    FinishedSignal(const FinishedSignal&) = delete;
    FinishedSignal& operator=(const FinishedSignal&) = delete;
    ~FinishedSignal() { (void)finished.send(id); }
};

template <class Request, class Reply, class Context, class Handler, class Failed>
boost::asio::awaitable<void> run_keyed_request(
    std::string_view queue, Context context, Request request,
    ozmira_shared::async::OneshotSender<Reply> reply, Handler handler, Failed handler_failed,
    ozmira_shared::async::UnboundedSender<std::uint64_t> finished, std::uint64_t id) {
    FinishedSignal signal(std::move(finished), id);
    std::optional<Reply> answer;
    std::string failure;
    std::exception_ptr aborted;
    try {
        // clang-tidy 14 takes the coroutine frame's own copy of each parameter for a move.
        // NOLINTNEXTLINE(bugprone-use-after-move)
        answer.emplace(co_await handler(std::move(context), std::move(request)));
    } catch (const boost::system::system_error& e) {
        if (e.code() == boost::asio::error::operation_aborted) aborted = std::current_exception();
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (aborted) {
        // Only the end of this task (the owner's own end) unwinds on: an operation_aborted that
        // nobody asked for is a failure of the handler like any other.
        const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != boost::asio::cancellation_type::none)
            std::rethrow_exception(aborted);
    }
    if (!answer) {
        log_keyed_handler_failed(queue, failure);
        answer.emplace(handler_failed(failure));
    }
    (void)reply.send(std::move(*answer));
}
}  // namespace detail

// `key_of`: RequestKeys(const Request&). `handler`: awaitable<Reply>(Context, Request).
// `handler_failed`: Reply(std::string_view what). `capacity` must be at least 1; with 0 the owner
// ends at once (logged) and callers get Unavailable.
template <class Request, class Reply, class Context, class KeyOf, class Handler, class Failed>
boost::asio::awaitable<void> run_bounded_request_queue(
    std::string_view queue, ozmira_shared::async::Receiver<QueuedRequest<Request, Reply>> receiver,
    std::size_t capacity, Context context, KeyOf key_of, Handler handler, Failed handler_failed) {
    namespace async = ozmira_shared::async;
    if (capacity == 0) {
        detail::log_keyed_capacity_zero(queue);
        co_return;
    }
    struct Waiting {
        RequestKeys keys;
        QueuedRequest<Request, Reply> queued;
    };
    struct Running {
        std::uint64_t id;
        RequestKeys keys;
        async::TaskHandle<void> task;
    };
    // Requests still running when the owner itself is ended are ended with it.
    struct RunningSet {
        std::vector<Running> entries;
        ~RunningSet() {
            for (auto& r : entries) r.task.abort();
        }
    } running;
    std::deque<Waiting> waiting;
    std::uint64_t next_id = 0;
    bool accepting = true;
    auto [finished_tx, finished_rx] = async::unbounded<std::uint64_t>();
    const auto strand = co_await boost::asio::this_coro::executor;
    auto* runtime = async::runtime_of(strand);

    auto conflicts_with_running = [&](const RequestKeys& keys) {
        return std::any_of(running.entries.begin(), running.entries.end(),
                           [&](const Running& r) { return request_keys_conflict(keys, r.keys); });
    };

    for (;;) {
        for (std::size_t i = 0; i < waiting.size();) {
            auto& entry = waiting[i];
            if (entry.queued.reply.is_closed()) {
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            const bool blocked =
                conflicts_with_running(entry.keys) ||
                std::any_of(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(i),
                            [&](const Waiting& earlier) {
                                return request_keys_conflict(entry.keys, earlier.keys);
                            });
            if (blocked) {
                ++i;
                continue;
            }
            const std::uint64_t id = next_id++;
            auto body = detail::run_keyed_request<Request, Reply>(
                queue, context, std::move(entry.queued.request), std::move(entry.queued.reply),
                handler, handler_failed, finished_tx, id);
            running.entries.push_back(Running{
                id, std::move(entry.keys),
                async::TaskHandle<void>(async::Runtime::start(strand, std::move(body), runtime))});
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!accepting && waiting.empty() && running.entries.empty()) co_return;

        const bool can_take = accepting && waiting.size() + running.entries.size() < capacity;
        if (!running.entries.empty() && can_take)
            co_await async::select(finished_rx.ready(), receiver.ready());
        else if (!running.entries.empty())
            co_await finished_rx.ready();
        else if (can_take)
            co_await receiver.ready();

        if (auto id = finished_rx.try_recv()) {
            std::erase_if(running.entries, [&](const Running& r) { return r.id == *id; });
            continue;
        }
        if (!can_take) continue;
        auto arrived = receiver.try_recv();
        if (arrived) {
            auto keys = key_of(arrived->request);
            waiting.push_back(Waiting{std::move(keys), std::move(*arrived)});
        } else if (arrived.error() == async::TryRecvError::Closed) {
            accepting = false;
        }
    }
}

}  // namespace ozmira_halvo::infra::runtime
