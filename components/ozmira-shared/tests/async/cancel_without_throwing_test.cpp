// A cancelled wait of the kit ends without an exception: the loser of a select, the inner
// operation of an expired timeout and the waits of an aborted task end by having their frames
// destroyed (destructors run, no exception in flight), and the kit's deadlines answer their
// cancellation as a value. One table over every wait the kit offers.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/rwlock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/async/wait_any.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;
using test_support::VirtualRuntime;

namespace {

// How the frame holding a probe ended.
struct ProbeReport {
    bool destroyed = false;
    bool by_exception = false;
};

// Records, as it is destroyed, whether an exception was unwinding the frame that held it.
struct Probe {
    ProbeReport* report;
    ~Probe() {
        report->destroyed = true;
        report->by_exception = std::uncaught_exceptions() > 0;
    }
};

// What a wait parks on: made fresh for each run, so that every wait below would wait forever.
struct Sources {
    Notify notify;
    std::pair<Sender<int>, Receiver<int>> empty = bounded<int>(1);
    std::pair<Sender<int>, Receiver<int>> full = [] {
        auto channel = bounded<int>(1);
        (void)channel.first.try_send(0);
        return channel;
    }();
    std::pair<OneshotSender<int>, OneshotReceiver<int>> pending = oneshot<int>();
    Watch<int> watch{0};
    WatchReceiver<int> watching = watch.subscribe();
    RwLock<int> lock{0};
    std::optional<WriteGuard<int>> held;
    TaskHandle<void> endless;
};

struct WaitCase {
    const char* name;
    std::function<asio::awaitable<void>(Sources&)> wait;
};

std::vector<WaitCase> waits() {
    return {
        {"notify", [](Sources& s) -> asio::awaitable<void> { co_await s.notify.notified(); }},
        {"queue recv",
         [](Sources& s) -> asio::awaitable<void> { (void)co_await s.empty.second.recv(); }},
        {"queue ready",
         [](Sources& s) -> asio::awaitable<void> { co_await s.empty.second.ready(); }},
        {"queue reserve",
         [](Sources& s) -> asio::awaitable<void> { (void)co_await s.full.first.reserve(); }},
        {"queue send",
         [](Sources& s) -> asio::awaitable<void> { (void)co_await s.full.first.send(1); }},
        {"oneshot recv",
         [](Sources& s) -> asio::awaitable<void> { (void)co_await s.pending.second.recv(); }},
        {"oneshot closed",
         [](Sources& s) -> asio::awaitable<void> { co_await s.pending.first.closed(); }},
        {"watch changed",
         [](Sources& s) -> asio::awaitable<void> { (void)co_await s.watching.changed(); }},
        {"rwlock write",
         [](Sources& s) -> asio::awaitable<void> { (void)co_await s.lock.write(); }},
        {"rwlock read", [](Sources& s) -> asio::awaitable<void> { (void)co_await s.lock.read(); }},
        {"task join", [](Sources& s) -> asio::awaitable<void> { (void)co_await s.endless.join(); }},
        {"sleep", [](Sources&) -> asio::awaitable<void> { co_await sleep_for(24h); }},
        {"select of two waits",
         [](Sources& s) -> asio::awaitable<void> {
             (void)co_await select(s.notify.notified(), s.empty.second.recv());
         }},
        {"timeout around a wait",
         [](Sources& s) -> asio::awaitable<void> {
             (void)co_await timeout(24h, s.notify.notified());
         }},
        {"wait_any of a queue, a watch and a deadline",
         [](Sources& s) -> asio::awaitable<void> {
             auto executor = co_await asio::this_coro::executor;
             std::vector<WaitSource> sources{
                 s.empty.second.ready_source(), s.watching.changed_source(),
                 *clock_of(executor).deadline_source(executor, clock_of(executor).now() + 24h)};
             (void)co_await wait_any(sources);
         }},
    };
}

// Fills the sources whose waits need a holder or a task of their own.
asio::awaitable<void> prepare(Sources& s) {
    s.held.emplace(co_await s.lock.write());
    s.endless = spawn(co_await asio::this_coro::executor,
                      co_invoke([&s]() -> asio::awaitable<void> { co_await s.notify.notified(); }));
}

asio::awaitable<void> probed(ProbeReport* report, asio::awaitable<void> wait) {
    Probe probe{report};
    co_await std::move(wait);
}

TEST(CancelWithoutThrowing, ALosingBranchEndsWithoutAnException) {
    for (const auto& c : waits()) {
        SCOPED_TRACE(c.name);
        VirtualRuntime v;
        ProbeReport report;
        auto r = v.rt.block_on(co_invoke([&]() -> asio::awaitable<std::size_t> {
            Sources s;
            co_await prepare(s);
            // The wait parks first; the stored permit wins in the next turn.
            Notify tick;
            tick.notify_one();
            auto which = co_await select(probed(&report, c.wait(s)), tick.notified());
            // The loser has unwound by the time the race returns.
            EXPECT_TRUE(report.destroyed);
            s.endless.abort();
            co_return which.index();
        }));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 1u);
        EXPECT_TRUE(report.destroyed);
        EXPECT_FALSE(report.by_exception);
    }
}

TEST(CancelWithoutThrowing, AnExpiredTimeoutEndsItsOperationWithoutAnException) {
    for (const auto& c : waits()) {
        SCOPED_TRACE(c.name);
        VirtualRuntime v;
        ProbeReport report;
        auto r = v.rt.block_on(co_invoke([&]() -> asio::awaitable<bool> {
            Sources s;
            co_await prepare(s);
            auto t = co_await timeout(30s, probed(&report, c.wait(s)));
            s.endless.abort();
            co_return !t;
        }));
        ASSERT_TRUE(r);
        EXPECT_TRUE(*r);  // elapsed
        EXPECT_TRUE(report.destroyed);
        EXPECT_FALSE(report.by_exception);
    }
}

TEST(CancelWithoutThrowing, AnAbortedTaskEndsAtItsWaitWithoutAnException) {
    for (const auto& c : waits()) {
        SCOPED_TRACE(c.name);
        VirtualRuntime v;
        ProbeReport report;
        auto r = v.rt.block_on(co_invoke([&]() -> asio::awaitable<bool> {
            Sources s;
            co_await prepare(s);
            auto task = spawn(co_await asio::this_coro::executor, probed(&report, c.wait(s)));
            co_await sleep_for(1s);  // parked by now
            task.abort();
            auto joined = co_await task.join();
            s.endless.abort();
            co_return !joined && joined.error().is_aborted();
        }));
        ASSERT_TRUE(r);
        EXPECT_TRUE(*r);
        EXPECT_TRUE(report.destroyed);
        EXPECT_FALSE(report.by_exception);
    }
}

TEST(CancelWithoutThrowing, ALosingDeadlineAnswersItsCancellationAsAValue) {
    // The kit's deadlines wait with Clock::wait_until, which answers false when cancelled: on the
    // virtual clock of the runtime, and on the steady clock's real timer.
    struct Case {
        const char* name;
        bool real_time;
    };
    for (const Case c : {Case{"virtual clock", false}, Case{"steady clock", true}}) {
        SCOPED_TRACE(c.name);
        std::optional<bool> answered;
        ProbeReport report;
        auto deadline = [&](Clock& clock) -> asio::awaitable<bool> {
            Probe probe{&report};
            const bool reached = co_await clock.wait_until(clock.now() + 24h);
            answered = reached;
            co_return reached;
        };
        auto race = [&](Clock& clock) -> asio::awaitable<std::size_t> {
            Notify tick;
            tick.notify_one();
            auto which = co_await select(deadline(clock), tick.notified());
            co_return which.index();
        };
        std::optional<std::size_t> winner;
        if (c.real_time) {
            Runtime rt({.worker_threads = 1});
            auto r = rt.block_on(race(SteadyClock::instance()));
            if (r) winner = *r;
        } else {
            VirtualRuntime v;
            auto r = v.rt.block_on(race(*v.clock));
            if (r) winner = *r;
        }
        ASSERT_TRUE(winner.has_value());
        EXPECT_EQ(*winner, 1u);
        ASSERT_TRUE(answered.has_value());
        EXPECT_FALSE(*answered);
        EXPECT_TRUE(report.destroyed);
        EXPECT_FALSE(report.by_exception);
    }
}

}  // namespace
