// A set of joinable tasks that a runner waits on: the first task to end wakes the runner, and on
// the way out every task still running is aborted and waited for.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "main/result.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"

namespace tessaro::infra::messaging {

// How one task of the set ended by itself (an aborted task reports nothing).
struct TaskEnd {
    bool failed = false;  // it threw, or was cancelled without an abort of the set
    std::string text;     // the runtime's words for the failure
};

class TaskSet {
public:
    TaskSet();
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet();

    // Starts `body` on the runtime of `executor` as a member of the set.
    void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);

    bool empty() const { return handles_.empty(); }
    std::size_t size() const { return handles_.size(); }

    // Waits until some task of the set ends and tells how; an empty set ends at once, normally.
    boost::asio::awaitable<TaskEnd> next_end();

    // Aborts every task still running and waits until each has ended; outcomes are discarded.
    boost::asio::awaitable<void> shutdown();

private:
    std::vector<ozmira_shared::async::TaskHandle<void>> handles_;
    ozmira_shared::async::UnboundedSender<TaskEnd> ended_tx_;
    ozmira_shared::async::Receiver<TaskEnd> ended_rx_;
    std::shared_ptr<std::atomic<bool>> aborting_;
};

}  // namespace tessaro::infra::messaging
