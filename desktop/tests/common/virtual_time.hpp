// Virtual time for the desktop tests of queues and services. The runtime has no threads: the
// test's scenario runs inside block_on, and whenever every task is idle the clock jumps to the next
// deadline. Blocking work goes to a ManualExecutor that the scenario steps by hand: a job stays
// "running" for as long as the scenario wants, while the clock moves, and no real thread ever runs
// ahead of the clock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "infra/runtime/blocking_executor.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"

// EXPECT_TRUE for an awaited condition: the value is bound before the assertion (assertion
// macros cannot hold a co_await).
#define CO_EXPECT(expr)                   \
    do {                                  \
        const bool co_expect_ = expr;     \
        EXPECT_TRUE(co_expect_) << #expr; \
    } while (false)

namespace ozmira_halvo::test_support {

namespace async = ozmira_shared::async;
using namespace std::chrono_literals;

struct VirtualRuntime {
    VirtualRuntime() { clock->set_auto_advance(true); }
    // Virtual time since the runtime was made.
    std::chrono::milliseconds now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
    }

    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Clock::time_point start = clock->now();
    async::Runtime rt{{.worker_threads = 0, .blocking_threads = 1, .clock = clock}};
};

// Runs a scenario to its end in the runtime's virtual time; the scenario gets the executor to
// spawn on.
inline bool run_scenario(
    VirtualRuntime& vt,
    const std::function<boost::asio::awaitable<void>(boost::asio::any_io_executor)>& body) {
    auto done = vt.rt.block_on(async::co_invoke([&]() -> boost::asio::awaitable<void> {
        co_await body(co_await boost::asio::this_coro::executor);
    }));
    return static_cast<bool>(done);
}

// A record of what happened, in order, that the scenario can wait on. Single-threaded use.
class Journal {
public:
    void add(std::string event) {
        events_.push_back(std::move(event));
        changed_.notify_one();
    }
    const std::vector<std::string>& events() const { return events_; }
    bool contains(const std::string& event) const {
        for (const auto& e : events_)
            if (e == event) return true;
        return false;
    }

    // Waits until `event` was recorded; false when it did not come within an hour of virtual
    // time (which, with every task idle, passes at once: a broken scenario fails, never hangs).
    boost::asio::awaitable<bool> wait_for(std::string event) {
        std::function<bool()> done = [this, event] {
            return contains(event);
        };  // named: see docs/async.md
        co_return co_await wait_until(std::move(done));
    }
    // The same for `count` events in all.
    boost::asio::awaitable<bool> wait_for_count(std::size_t count) {
        std::function<bool()> done = [this, count] { return events_.size() >= count; };
        co_return co_await wait_until(std::move(done));
    }
    std::size_t count(const std::string& event) const {
        std::size_t n = 0;
        for (const auto& e : events_) n += e == event ? 1 : 0;
        return n;
    }

private:
    boost::asio::awaitable<bool> wait_until(std::function<bool()> done) {
        while (!done()) {
            auto woke = co_await async::timeout(1h, changed_.notified());
            if (!woke) co_return false;
        }
        co_return true;
    }

    std::vector<std::string> events_;
    async::Notify changed_;
};

// Blocking jobs held until the scenario runs (or drops) them.
class ManualExecutor final : public infra::runtime::BlockingExecutor {
public:
    void execute(std::function<void()> job) override {
        jobs_.push_back(std::move(job));
        added_.notify_one();
    }
    std::size_t pending() const { return jobs_.size(); }

    // Runs the oldest job on the calling thread; false when none waits.
    bool run_next() {
        if (jobs_.empty()) return false;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
        return true;
    }
    bool drop_next() {
        if (jobs_.empty()) return false;
        jobs_.pop_front();
        return true;
    }

    // Waits until `count` jobs are pending (an hour of virtual time at most, as above).
    boost::asio::awaitable<bool> wait_for_jobs(std::size_t count) {
        while (jobs_.size() < count) {
            auto woke = co_await async::timeout(1h, added_.notified());
            if (!woke) co_return false;
        }
        co_return true;
    }

private:
    std::deque<std::function<void()>> jobs_;
    async::Notify added_;
};

// A caller of `queue` that records "reply <label> <outcome> @<virtual ms>": the answer text, the
// error key of an answered error, or the queue's failure kind. Without `with_deadline` it waits
// for the answer without a reply deadline.
template <class Request>
void spawn_caller(
    boost::asio::any_io_executor ex,
    infra::runtime::BoundedRequestQueue<Request, ozmira_shared::Result<std::string>> queue,
    Request request, std::string label, async::Clock::duration timeout,
    std::shared_ptr<Journal> journal, const VirtualRuntime& vt, bool with_deadline = true) {
    using infra::runtime::RequestQueueError;
    async::spawn(
        ex, async::co_invoke([queue, request, label, timeout, journal, &vt,
                              with_deadline]() -> boost::asio::awaitable<void> {
            // One co_await per statement: g++ 12 mishandles co_await inside ?:.
            ozmira_shared::Result<ozmira_shared::Result<std::string>, RequestQueueError> r =
                ozmira_shared::Err(RequestQueueError::Unavailable);
            if (with_deadline)
                r = co_await queue.request_reply(request, timeout);
            else
                r = co_await queue.request_reply_without_deadline(request, timeout);
            std::string text;
            if (!r)
                text = std::string(infra::runtime::request_queue_error_name(r.error()));
            else if (!*r)
                text = r->error().error_key.value_or(r->error().error_code);
            else
                text = **r;
            journal->add("reply " + label + " " + text + " @" + std::to_string(vt.now().count()));
        }))
        .detach();
}

}  // namespace ozmira_halvo::test_support
