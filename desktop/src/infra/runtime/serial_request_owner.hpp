// The serial owner of a bounded request queue: one request at a time, in arrival order, each
// request's work as one blocking job.
//
//     runtime.spawn(run_serial_request_queue<Change, Reply>(std::move(receiver), context, handler,
//                                                          {.task_failed = failure_answer}));
//
// For each request taken from the channel: a request whose caller already stopped waiting is
// dropped unrun; otherwise `handler(context, request)` runs as one blocking job (with a copy of
// the context) and the next request is not taken before it ends. A job that throws (or is dropped
// unrun) is answered with `task_failed(error)`, the queue's own "<code>.outcomeUnknown", and the
// owner goes on with the next request. The answer goes back on the request's reply channel; a
// caller that has stopped waiting loses it silently. The owner ends when the channel is closed
// and empty.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "infra/runtime/blocking_executor.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/async/errors.hpp"

namespace ozmira_halvo::infra::runtime {

template <class Reply>
struct SerialQueueOptions {
    // The answer (and any log line) for a job that failed.
    std::function<Reply(const ozmira_shared::async::JoinError&)> task_failed;
    // Empty: the runtime's blocking pool.
    std::shared_ptr<BlockingExecutor> blocking{};
};

// `handler`: Reply(Context&, Request), blocking, called on the executor's thread.
template <class Request, class Reply, class Context, class Handler>
boost::asio::awaitable<void> run_serial_request_queue(
    ozmira_shared::async::Receiver<QueuedRequest<Request, Reply>> receiver, Context context,
    Handler handler, SerialQueueOptions<Reply> options) {
    while (auto queued = co_await receiver.recv()) {
        if (queued->reply.is_closed()) continue;
        // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
        auto job = [context, handler, request = std::move(queued->request)]() mutable -> Reply {
            return handler(context, std::move(request));
        };
        auto outcome = co_await run_blocking(options.blocking, std::move(job));
        Reply answer = outcome ? std::move(*outcome) : options.task_failed(outcome.error());
        (void)queued->reply.send(std::move(answer));
    }
}

}  // namespace ozmira_halvo::infra::runtime
