#include "messaging/task_set.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>

namespace tessaro::infra::messaging {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;

namespace {

asio::awaitable<void> run_reporting(asio::awaitable<void> body,
                                    async::UnboundedSender<TaskEnd> ended,
                                    std::shared_ptr<std::atomic<bool>> aborting) {
    // Classified where it is caught: an exception is thrown once, never rethrown to be read.
    std::exception_ptr failure;
    bool cancelled = false;
    std::string text;
    try {
        co_await std::move(body);
    } catch (const boost::system::system_error& e) {
        failure = std::current_exception();
        cancelled = e.code() == asio::error::operation_aborted;
        text = e.what();
    } catch (const std::exception& e) {
        failure = std::current_exception();
        text = e.what();
    } catch (...) {
        failure = std::current_exception();
        text = "task failed";
    }
    if (!failure) {
        (void)ended.send(TaskEnd{});
        co_return;
    }
    // The set's own abort unwinds quietly; anything else, a cancellation nobody asked for
    // included, is a failure the runner must hear about.
    if (aborting->load() && cancelled) std::rethrow_exception(failure);
    (void)ended.send(TaskEnd{true, cancelled ? "task was cancelled" : text});
}

}  // namespace

TaskSet::TaskSet() : aborting_(std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx] = async::unbounded<TaskEnd>();
    ended_tx_ = std::move(tx);
    ended_rx_ = std::move(rx);
}

TaskSet::~TaskSet() {
    aborting_->store(true);
    for (auto& handle : handles_) handle.abort();
}

void TaskSet::spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
    handles_.push_back(
        async::spawn(executor, run_reporting(std::move(body), ended_tx_, aborting_)));
}

asio::awaitable<TaskEnd> TaskSet::next_end() {
    if (handles_.empty()) co_return TaskEnd{};
    auto ended = co_await ended_rx_.recv();
    // The set holds a sender itself, so the queue cannot end while the set exists.
    co_return ended ? std::move(*ended) : TaskEnd{};
}

asio::awaitable<void> TaskSet::shutdown() {
    aborting_->store(true);
    for (auto& handle : handles_) handle.abort();
    for (auto& handle : handles_) (void)co_await handle.join();
    handles_.clear();
}

}  // namespace tessaro::infra::messaging
