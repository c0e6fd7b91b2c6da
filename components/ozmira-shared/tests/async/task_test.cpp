// Spawned tasks: join, abort at a wait, panics as values, join with a deadline, detaching, the
// blocking pool, posting from plain threads and runtime shutdown.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;
using test_support::ThreadedVirtualRuntime;
using test_support::VirtualRuntime;

namespace {

asio::awaitable<int> answer() {
    co_return 42;
}

// Sets a flag when destroyed: shows that an aborted task's stack was unwound.
struct Unwound {
    std::atomic<bool>* flag;
    ~Unwound() { flag->store(true); }
};

TEST(Task, JoinReturnsTheValue) {
    Runtime rt;
    auto r = rt.block_on([]() -> asio::awaitable<int> {
        auto t = spawn(co_await asio::this_coro::executor, answer());
        auto v = co_await t.join();
        co_return v ? *v : -1;
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
}

TEST(Task, AbortEndsTheTaskAtItsWaitAndUnwindsIt) {
    ThreadedVirtualRuntime v;
    std::atomic<bool> unwound{false};
    auto t = v.rt.spawn([](std::atomic<bool>* flag) -> asio::awaitable<int> {
        Unwound guard{flag};
        co_await sleep_for(1h);
        co_return 1;
    }(&unwound));
    ASSERT_TRUE(v.clock->wait_for_sleepers(1));
    t.abort();
    auto r = v.rt.block_on(t.join());
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_TRUE(r->error().is_aborted());
    EXPECT_TRUE(unwound.load());
    EXPECT_EQ(v.clock->sleepers(), 0u);  // the sleep it was parked in is gone too
}

TEST(Task, AbortWhileWaitingOnEachPrimitive) {
    // Each wait parks differently; an abort must get the task out of every one of them.
    struct Case {
        const char* name;
        std::function<asio::awaitable<void>()> wait;
    };
    Notify notify;
    auto full = bounded<int>(1);  // the receiver stays alive, so the queue is open
    auto& tx = full.first;
    (void)tx.try_send(0);  // full: reserve() parks
    auto otx_orx = oneshot<int>();
    auto& otx = otx_orx.first;
    auto& orx = otx_orx.second;
    auto empty = bounded<int>(1);  // nothing queued: recv() parks
    auto& erx = empty.second;
    std::vector<Case> cases{
        {"notify", [&]() -> asio::awaitable<void> { co_await notify.notified(); }},
        {"reserve", [&]() -> asio::awaitable<void> { (void)co_await tx.reserve(); }},
        {"oneshot recv", [&]() -> asio::awaitable<void> { (void)co_await orx.recv(); }},
        {"queue recv", [&]() -> asio::awaitable<void> { (void)co_await erx.recv(); }},
        {"sleep", [&]() -> asio::awaitable<void> { co_await sleep_for(1h); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualRuntime v;
        auto r = v.rt.block_on([&]() -> asio::awaitable<bool> {
            auto t = spawn(co_await asio::this_coro::executor, c.wait());
            co_await sleep_for(1s);  // the task is parked by now
            t.abort();
            auto j = co_await t.join();
            co_return !j && j.error().is_aborted();
        }());
        ASSERT_TRUE(r);
        EXPECT_TRUE(*r);
    }
    // The aborted waiters left nothing behind: the primitives work normally afterwards.
    notify.notify_one();
    EXPECT_TRUE(otx.send(5));
}

TEST(Task, AnExceptionBecomesAPanicValue) {
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<int> {
        throw std::runtime_error("boom");
        co_return 0;
    }());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_panic());
    EXPECT_EQ(r.error().detail, "boom");
}

TEST(Task, JoinForTimesOutWithoutStoppingTheTask) {
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<std::pair<bool, int>> {
        auto t = spawn(co_await asio::this_coro::executor, []() -> asio::awaitable<int> {
            co_await sleep_for(5min);
            co_return 7;
        }());
        auto early = co_await t.join_for(1min);
        auto late = co_await t.join_for(10min);
        co_return std::pair{!early && early.error().is_timeout(), late ? *late : -1};
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first);
    EXPECT_EQ(r->second, 7);
}

TEST(Task, ADroppedHandleLeavesTheTaskRunning) {
    VirtualRuntime v;
    auto tx_rx = oneshot<int>();
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    auto r = v.rt.block_on([&]() -> asio::awaitable<int> {
        spawn(co_await asio::this_coro::executor,
              [](OneshotSender<int> out) -> asio::awaitable<void> {
                  co_await sleep_for(1s);
                  (void)out.send(3);
              }(std::move(tx)));  // handle dropped at once
        auto got = co_await rx.recv();
        co_return got ? *got : -1;
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 3);
}

TEST(Task, SecondJoinReportsAlreadyJoined) {
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<bool> {
        auto t = spawn(co_await asio::this_coro::executor, answer());
        auto first = co_await t.join();
        auto second = co_await t.join();
        co_return first&&* first == 42 && !second &&
            second.error().kind == JoinError::Kind::AlreadyJoined;
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

TEST(BlockingPool, ValuesAndExceptionsComeBackAsResults) {
    Runtime rt;
    auto r = rt.block_on([]() -> asio::awaitable<std::pair<int, std::string>> {
        auto ok = co_await spawn_blocking(
            [] { return std::this_thread::get_id() != std::thread::id{} ? 5 : 0; });
        auto bad = co_await spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
        co_return std::pair{ok ? *ok : -1, bad ? std::string() : bad.error().detail};
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 5);
    EXPECT_EQ(r->second, "disk gone");
}

// What a job holds is released before its caller resumes: a temporary file it owned is gone, a
// lock it held is free, when the caller reads the outcome. A capture that takes its time to go
// shows the order.
struct SlowToRelease {
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    SlowToRelease() = default;
    SlowToRelease(SlowToRelease&& other) noexcept : released(std::move(other.released)) {}
    SlowToRelease& operator=(SlowToRelease&&) = delete;
    ~SlowToRelease() {
        if (!released) return;
        std::this_thread::sleep_for(100ms);
        released->store(true);
    }
};

TEST(BlockingPool, AJobsCapturesAreReleasedBeforeItsCallerResumes) {
    Runtime rt;
    auto r = rt.block_on([]() -> asio::awaitable<std::pair<bool, bool>> {
        SlowToRelease held;
        auto released = held.released;
        auto ok = co_await spawn_blocking([held = std::move(held)] { return 1; });
        const bool after_value = ok && released->load();
        SlowToRelease thrown;
        auto thrown_released = thrown.released;
        auto bad = co_await spawn_blocking(
            [thrown = std::move(thrown)]() -> int { throw std::runtime_error("disk gone"); });
        co_return std::pair{after_value, !bad && thrown_released->load()};
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first) << "released before the value came back";
    EXPECT_TRUE(r->second) << "released before the failure came back";
}

TEST(BlockingPool, VirtualTimeDoesNotJumpWhileABlockingJobRuns) {
    // The job takes real time; a 1 s virtual timeout around it must not fire just because the
    // runtime's own tasks are idle meanwhile.
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<bool> {
        auto job = spawn_blocking([] {
            std::this_thread::sleep_for(50ms);
            return 1;
        });
        auto t = co_await timeout(1s, std::move(job));
        co_return t.has_value();
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

TEST(ForeignThreads, VirtualTimeDoesNotJumpWhileAnotherThreadWorksOnAnAnswer) {
    // A plain thread answers after real time; while the task holds the runtime's external-work
    // guard for it, the 1 s virtual timeout around the answer must not fire. The guard is
    // released only after the answer was sent, as a posted call's must be.
    VirtualRuntime v;
    Runtime* runtime = &v.rt;
    std::thread answering;
    auto tx_rx = oneshot<int>();
    auto& rx = tx_rx.second;
    auto r = v.rt.block_on([&]() -> asio::awaitable<bool> {
        answering =
            std::thread([tx = std::move(tx_rx.first), work = runtime->external_work()]() mutable {
                std::this_thread::sleep_for(50ms);
                (void)tx.send(7);
                work.release();
            });
        auto got = co_await timeout(1s, rx.recv());
        co_return got&&* got&&** got == 7;
    }());
    answering.join();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

TEST(ForeignThreads, PostAndCompleteFromPlainThreads) {
    Runtime rt({.worker_threads = 2});
    // A C-library-style callback on its own thread completes a coroutine through a oneshot, and a
    // stream of callbacks feeds an unbounded queue.
    auto tx_rx = oneshot<std::string>();
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    auto qtx_qrx = unbounded<int>();
    auto& qtx = qtx_qrx.first;
    auto& qrx = qtx_qrx.second;
    std::thread callback([tx = std::move(tx), qtx = qtx]() mutable {
        for (int i = 0; i < 100; ++i) (void)qtx.send(i);
        (void)tx.send("done");
    });
    // post() from a plain thread runs the function on the pool (seen here by the pool's thread
    // names, which no plain thread has).
    std::thread poster([&rt, qtx = qtx]() mutable {
        for (int i = 0; i < 10; ++i)
            rt.post([qtx]() mutable {
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                (void)qtx.send(std::string_view(name).starts_with("oz-rt-") ? 1000 : -1000);
            });
    });
    auto r = rt.block_on([&]() -> asio::awaitable<std::pair<std::string, int>> {
        auto msg = co_await rx.recv();
        int sum = 0;
        for (int i = 0; i < 110; ++i) sum += (co_await qrx.recv()).value_or(-100000);
        co_return std::pair{msg ? *msg : "", sum};
    }());
    callback.join();
    poster.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, "done");
    EXPECT_EQ(r->second, 4950 + 10 * 1000);
}

TEST(Runtime, ShutdownAbortsTasksStillWaiting) {
    std::atomic<bool> unwound{false};
    auto clock = std::make_shared<VirtualClock>();
    {
        Runtime rt({.worker_threads = 2, .clock = clock});
        // Detached tasks: shutdown must find them without a handle.
        rt.spawn([](std::atomic<bool>* flag) -> asio::awaitable<void> {
            Unwound guard{flag};
            co_await sleep_for(24h);
        }(&unwound));
        rt.spawn([]() -> asio::awaitable<void> { co_await sleep_for(24h); }());
        ASSERT_TRUE(clock->wait_for_sleepers(2));
    }
    EXPECT_TRUE(unwound.load());
    EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(Runtime, ATaskAbortedBeforeItStartsNeverRuns) {
    std::atomic<bool> ran{false};
    Runtime rt({.worker_threads = 0});
    auto t = rt.spawn([](std::atomic<bool>* flag) -> asio::awaitable<void> {
        flag->store(true);
        co_return;
    }(&ran));
    t.abort();  // nothing has run yet: the runtime has no threads until block_on
    auto r = rt.block_on(t.join());
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_TRUE(r->error().is_aborted());
    EXPECT_FALSE(ran.load());
}

}  // namespace

namespace {

TEST(Task, AnOperationCancelledWithoutAnAbortIsAFailureNotAnAbort) {
    // A timer cancelled by its owner (as a socket closed under a read would be) ends the task
    // with operation_aborted; only abort() makes that an abort.
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, std::chrono::hours(1));
        asio::post(ex, [&timer] { timer.cancel(); });  // runs once the wait below is pending
        co_await timer.async_wait(asio::use_awaitable);
    }());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_panic());
}

}  // namespace

namespace {

TEST(Runtime, BlockOnFromARuntimeThreadFailsInsteadOfHanging) {
    Runtime rt({.worker_threads = 1});
    auto r = rt.block_on(co_invoke([&]() -> asio::awaitable<bool> {
        auto inner = rt.block_on(answer());  // would deadlock the only pool thread
        co_return !inner && inner.error().is_panic();
    }));
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

}  // namespace
