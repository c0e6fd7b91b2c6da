/*
 * Runs coroutines side by side and reports how they end through one queue. Each spawned body is
 * wrapped so that its return or its exception becomes a TaskEnd, which next_end hands out one at a
 * time. A flag shared with the wrappers tells the set's own abort from a cancellation that came
 * from elsewhere.
 */
#include "infra/messaging/task_set.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>

namespace tessaro::infra::messaging {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;

namespace {

// An exception_ptr can be inspected only by rethrowing it; only a system_error carrying
// operation_aborted counts as a cancellation.
bool is_cancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "task failed";
    }
}

asio::awaitable<void> run_reporting(asio::awaitable<void> body,
                                    async::UnboundedSender<TaskEnd> ended,
                                    std::shared_ptr<std::atomic<bool>> aborting) {
    std::exception_ptr failure;
    try {
        co_await std::move(body);
    } catch (...) {
        failure = std::current_exception();
    }
    // A normal return is reported too, so next_end wakes for a task that simply finished.
    if (!failure) {
        (void)ended.send(TaskEnd{});
        co_return;
    }
    // The set's own abort unwinds quietly; anything else, a cancellation nobody asked for
    // included, is a failure the runner must hear about.
    if (aborting->load() && is_cancellation(failure)) std::rethrow_exception(failure);
    (void)ended.send(
        TaskEnd{true, is_cancellation(failure) ? "task was cancelled" : describe(failure)});
}

}  // namespace

// The flag is held by shared_ptr because the destructor aborts without joining, so a wrapper may
// still read it after the set is gone.
TaskSet::TaskSet() : aborting_(std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx] = async::unbounded<TaskEnd>();
    ended_tx_ = std::move(tx);
    ended_rx_ = std::move(rx);
}

TaskSet::~TaskSet() {
    // Set before the aborts: a task unwinding while the flag is still false would be reported as
    // "task was cancelled".
    aborting_->store(true);
    for (auto& handle : handles_) handle.abort();
}

void TaskSet::spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
    handles_.push_back(
        async::spawn(executor, run_reporting(std::move(body), ended_tx_, aborting_)));
}

asio::awaitable<TaskEnd> TaskSet::next_end() {
    // With no handles nothing could ever report, so the wait would not end. Handles of finished
    // tasks stay until shutdown, so this covers a set never filled or already shut down.
    if (handles_.empty()) co_return TaskEnd{};
    auto ended = co_await ended_rx_.recv();
    // The set holds a sender itself, so the queue cannot end while the set exists.
    co_return ended ? std::move(*ended) : TaskEnd{};
}

asio::awaitable<void> TaskSet::shutdown() {
    aborting_->store(true);
    for (auto& handle : handles_) handle.abort();
    // Joined only after all have been told to abort, so that the tasks unwind together rather than
    // one after another.
    for (auto& handle : handles_) (void)co_await handle.join();
    handles_.clear();
}

}  // namespace tessaro::infra::messaging
