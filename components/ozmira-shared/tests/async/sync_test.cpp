// One-shot, notify, watch and the read-write lock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/rwlock.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;
using test_support::ThreadedVirtualRuntime;
using test_support::VirtualRuntime;

namespace {

// ---- one-shot

// A value sent from a thread of its own (a NATS callback) resumes the receiver, which may finish,
// let block_on return and the runtime go while the sending thread is still inside its send: the
// copies of the receiver's strand that the send made must be gone before the runtime's context
// is destroyed. ThreadSanitizer reports the strand's mutex used after the context otherwise.
TEST(Oneshot, ARuntimeEndingRightAfterAForeignSendOutlivesTheSend) {
    // The overlap of a send with the runtime's end depends on timing, so each round builds a fresh
    // channel, thread and runtime to give it another chance to happen.
    for (int round = 0; round < 300; ++round) {
        auto channel = oneshot<int>();
        // Declared outside the runtime's scope, so that the runtime can be destroyed while this
        // thread is still running.
        std::thread sender;
        {
            Runtime rt({.worker_threads = 1, .blocking_threads = 1});
            auto received =
                rt.block_on([&]() -> asio::awaitable<ozmira_shared::Result<int, Closed>> {
                    sender = std::thread(
                        [tx = std::move(channel.first)]() mutable { (void)tx.send(7); });
                    co_return co_await channel.second.recv();
                }());
            ASSERT_TRUE(received);
            EXPECT_EQ(*received, 7);
        }
        // Joined after the runtime's scope has closed: a join inside it would wait for the send to
        // finish and remove the overlap under test.
        sender.join();
    }
}

TEST(Oneshot, SenderSeesTheReceiverGoAndGetsItsValueBack) {
    // Closing, asking and sending are plain calls here, so the test needs no runtime.
    auto channel = oneshot<std::string>();
    auto& tx = channel.first;
    EXPECT_FALSE(tx.is_closed());
    channel.second.close();
    EXPECT_TRUE(tx.is_closed());
    // A send after the close fails and carries the value back as the error, so the sender still
    // owns what it could not deliver.
    auto r = tx.send("reply");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "reply");
}

TEST(Oneshot, DroppedSenderClosesAWaitingReceiver) {
    VirtualRuntime v;
    auto channel = oneshot<int>();
    auto r = v.rt.block_on([&]() -> asio::awaitable<bool> {
        // The sender goes in as a parameter, which lives in the coroutine's frame. The closure is
        // a temporary that ends with this statement, so a capture would dangle once the task
        // sleeps.
        auto dropper = spawn(co_await asio::this_coro::executor,
                             [](OneshotSender<int> tx) -> asio::awaitable<void> {
                                 co_await sleep_for(1s);  // the receiver is parked by now
                                 co_return;               // tx dropped unsent
                             }(std::move(channel.first)));
        auto got = co_await channel.second.recv();
        (void)co_await dropper.join();
        co_return !got;
    }());
    // The outer result says whether block_on's coroutine finished; the bool inside it is the
    // test's own answer.
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

TEST(Oneshot, ClosedWaitEndsWhenTheCallerStopsWaiting) {
    // The pattern of a request owner: work raced against the caller going away.
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<std::size_t> {
        auto [tx, rx] = oneshot<int>();
        auto owner = spawn(co_await asio::this_coro::executor,
                           [](OneshotSender<int> reply) -> asio::awaitable<std::size_t> {
                               // The index tells which wait won: 0 is the receiver's close, 1 the
                               // hour's sleep. The close comes at 1 s, so 0 is expected.
                               auto which = co_await select(reply.closed(), sleep_for(1h));
                               co_return which.index();
                           }(std::move(tx)));
        co_await sleep_for(1s);
        rx.close();
        auto j = co_await owner.join();
        // 99 stands for a failed join, so that it cannot be mistaken for either index of the
        // select.
        co_return j ? *j : 99;
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
}

TEST(Oneshot, ValueSentFromAPlainThreadWakesTheTask) {
    Runtime rt({.worker_threads = 2});
    auto channel = oneshot<int>();
    // Nothing orders this send against the receive below: the value may arrive before the task
    // waits or after it has parked, and both must deliver it.
    std::thread t([tx = std::move(channel.first)]() mutable { (void)tx.send(11); });
    auto r = rt.block_on(channel.second.recv());
    t.join();
    ASSERT_TRUE(r);
    // Three layers: r is block_on's outcome, *r the receive's, and **r the value sent.
    ASSERT_TRUE(*r);
    EXPECT_EQ(**r, 11);
}

// ---- notify

TEST(Notify, APermitStoredBeforeTheWaitIsNotLostButIsStoredOnlyOnce) {
    VirtualRuntime v;
    Notify n;
    n.notify_one();
    n.notify_one();  // still one permit
    auto r = v.rt.block_on([&]() -> asio::awaitable<std::pair<bool, bool>> {
        auto first = co_await timeout(1s, n.notified());
        // The first wait has used up the single permit, so this one parks until the clock jumps to
        // the timeout. Had the second notify_one been counted, it would succeed as well.
        auto second = co_await timeout(1s, n.notified());
        co_return std::pair{first.has_value(), second.has_value()};
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first);
    EXPECT_FALSE(r->second);
}

TEST(Notify, NotifyOneWakesWaitersInOrderAndNotifyWaitersWakesAllWithoutAPermit) {
    VirtualRuntime v;
    Notify n;
    auto r = v.rt.block_on([&]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<std::string> log;
        // The coroutines reach n and log through this named closure, so it must outlive them; all
        // three are joined before the enclosing coroutine returns. The name is a parameter and so
        // has a copy in each frame.
        auto waiter = [&](std::string name) -> asio::awaitable<void> {
            co_await n.notified();
            log.push_back(name);
        };
        auto a = spawn(ex, waiter("a"));
        auto b = spawn(ex, waiter("b"));
        auto c = spawn(ex, waiter("c"));
        // Lets all three tasks run and park in spawn order before the first notification; on one
        // thread that order is fixed.
        co_await sleep_for(1s);
        n.notify_one();
        co_await sleep_for(1s);
        // Divides the log: what stands before the mark was woken by notify_one, what follows by
        // notify_waiters.
        log.push_back("-");
        n.notify_waiters();
        (void)co_await a.join();
        (void)co_await b.join();
        (void)co_await c.join();
        auto late = co_await timeout(1s, n.notified());  // notify_waiters stored nothing
        log.push_back(late ? "permit" : "no permit");
        co_return log;
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::string>{"a", "-", "b", "c", "no permit"}));
}

TEST(Notify, NotifyFromManyThreadsWhileTasksWaitLosesNothing) {
    // Every notify_one either wakes a waiter or leaves the permit, so a consumer that waits once
    // per round never hangs however the threads interleave.
    ThreadedVirtualRuntime v;
    Notify n;
    // Carries the consumer's acknowledgement of each round. Without it the producer could notify
    // twice before the consumer waits; the two would merge into one permit and the consumer would
    // be short of a round.
    auto done = bounded<int>(1);
    // The task outlives this statement, so the capturing lambda goes through co_invoke. Called on
    // the spot, the temporary closure would be gone while the coroutine still reached its captures
    // through it.
    auto consumer = v.rt.spawn(co_invoke([&]() -> asio::awaitable<int> {
        for (int i = 0; i < 200; ++i) {
            co_await n.notified();
            (void)co_await done.first.send(i);
        }
        co_return 0;
    }));
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i) {
            n.notify_one();
            (void)done.second.blocking_recv_for(30s);
        }
    });
    producer.join();
    auto r = v.rt.block_on(consumer.join());
    ASSERT_TRUE(r);
    // Tests that the join succeeded, not the consumer's return value, which is 0.
    EXPECT_TRUE(*r);
}

// ---- watch

TEST(Watch, ChangedSeesOnlyTheLatestValueAndMarksItSeen) {
    VirtualRuntime v;
    Watch<int> w(0);
    auto rx = w.subscribe();
    auto r = v.rt.block_on([&]() -> asio::awaitable<std::vector<int>> {
        std::vector<int> seen;
        w.send(1);
        w.send(2);  // overwrites 1 before the receiver looks
        if (co_await rx.changed()) seen.push_back(*rx.borrow());
        // The value 2 was marked seen by the changed() above, so this wait has to run into its
        // timeout.
        auto nothing_new = co_await timeout(1s, rx.changed());
        // 0 records the expected timeout, -1 a change reported twice.
        seen.push_back(nothing_new ? -1 : 0);
        // Modifies the stored value in place, 2 + 40 = 42, and must wake receivers as a send does.
        w.send_modify([](int& x) { x += 40; });
        if (co_await rx.changed()) seen.push_back(*rx.borrow());
        co_return seen;
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<int>{2, 0, 42}));
}

TEST(Watch, ReceiversSeeClosedAfterTheWatchIsGoneButGetAnUnseenValueFirst) {
    VirtualRuntime v;
    // Held by pointer so that the test can destroy the watch while its receiver lives on.
    auto w = std::make_unique<Watch<std::string>>("idle");
    auto rx = w->subscribe();
    auto r = v.rt.block_on([&]() -> asio::awaitable<std::pair<bool, bool>> {
        w->send("stopping");
        w.reset();
        auto last = co_await rx.changed();
        // The unseen value was handed out by the first call, so now the closure shows.
        auto after = co_await rx.changed();
        // The borrow reads the last value although the watch is already destroyed: the receiver
        // must keep it readable.
        co_return std::pair{last.has_value() && *rx.borrow() == "stopping", !after.has_value()};
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first);
    EXPECT_TRUE(r->second);
    EXPECT_TRUE(rx.is_closed());
}

// ---- read-write lock

TEST(RwLock, AWaitingWriterHoldsBackLaterReadersAndGoesFirst) {
    VirtualRuntime v;
    RwLock<std::vector<std::string>> lock;
    auto r = v.rt.block_on([&]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<std::string> log;
        auto first_reader = co_await lock.read();
        auto second_reader = lock.try_read();  // readers share
        log.push_back(second_reader ? "shared" : "not shared");
        auto writer = spawn(ex, co_invoke([&]() -> asio::awaitable<void> {
                                auto w = co_await lock.write();
                                log.push_back("writer");
                                co_await sleep_for(1s);  // held across a wait
                            }));
        // Puts the writer in the line, parked behind the two read guards, before the late reader
        // is spawned.
        co_await sleep_for(1ms);
        auto late_reader = spawn(ex, co_invoke([&]() -> asio::awaitable<void> {
                                     auto r = co_await lock.read();
                                     log.push_back("late reader");
                                 }));
        co_await sleep_for(1ms);
        // Readers alone hold the lock at this point, yet the attempt must fail because a writer is
        // waiting. It would otherwise slip in ahead of that writer.
        log.push_back(lock.try_read() ? "overtook" : "queued");
        {
            // Moved into locals of this block, both guards are released at its closing brace. The
            // writer needs both gone, and the joins below would wait for good if either were kept.
            auto release1 = std::move(first_reader);
            auto release2 = std::move(*second_reader);
        }
        (void)co_await writer.join();
        (void)co_await late_reader.join();
        co_return log;
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::string>{"shared", "queued", "writer", "late reader"}));
}

TEST(RwLock, ACancelledWriterLetsTheReadersBehindItIn) {
    VirtualRuntime v;
    RwLock<int> lock(5);
    auto r = v.rt.block_on([&]() -> asio::awaitable<bool> {
        auto ex = co_await asio::this_coro::executor;
        auto reader = co_await lock.read();
        auto writer =
            spawn(ex, co_invoke([&]() -> asio::awaitable<void> { (void)co_await lock.write(); }));
        co_await sleep_for(1ms);
        // Held back by the queued writer, not by the read guard, since readers share.
        auto behind = spawn(
            ex, co_invoke([&]() -> asio::awaitable<int> { co_return *co_await lock.read(); }));
        co_await sleep_for(1ms);
        writer.abort();  // the writer leaves the line while our read guard is still held
        // The deadline turns a reader left stuck behind the aborted writer into a failed check
        // instead of a hang.
        auto got = co_await behind.join_for(1min);
        co_return got&&* got == 5;
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

TEST(RwLock, WritersExcludeEachOtherAcrossThreads) {
    ThreadedVirtualRuntime v;
    RwLock<int> lock(0);
    std::vector<TaskHandle<void>> tasks;
    for (int t = 0; t < 8; ++t)
        tasks.push_back(v.rt.spawn(co_invoke([&]() -> asio::awaitable<void> {
            for (int i = 0; i < 200; ++i) {
                auto w = co_await lock.write();
                int seen = *w;
                // Suspends between reading the value and writing it back, with the guard held, so
                // that the other tasks get a chance to run in the gap.
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                *w = seen + 1;  // lost updates if two writers ever overlapped
            }
        })));
    for (auto& t : tasks) ASSERT_TRUE(v.rt.block_on(t.join()));
    auto total =
        v.rt.block_on([&]() -> asio::awaitable<int> { co_return *co_await lock.read(); }());
    ASSERT_TRUE(total);
    // 8 tasks times 200 increments.
    EXPECT_EQ(*total, 1600);
}

// ---- virtual clock

TEST(VirtualClock, AdvanceResumesDueSleepersInDeadlineOrderOnly) {
    // One thread, time moved by hand: the order of resumption is observable.
    VirtualRuntime v;
    // VirtualRuntime turns automatic jumps on; left on, the clock would move as soon as the tasks
    // fell idle.
    v.clock->set_auto_advance(false);
    auto r = v.rt.block_on([&]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        // Queues the caller behind the work already posted to the executor, which lets the other
        // tasks run without any time passing.
        auto yield = [&]() { return asio::post(ex, asio::use_awaitable); };
        auto log = unbounded<std::string>();
        auto sleeper = [](UnboundedSender<std::string> out, Clock::duration d,
                          std::string name) -> asio::awaitable<void> {
            co_await sleep_for(d);
            (void)out.send(name);
            co_await sleep_for(d);  // re-armed from the new time: not due in the same advance
            (void)out.send(name + " again");
        };
        std::vector<TaskHandle<void>> tasks;
        // Spawned as 30, 10, 20, so a log of 10s then 20s shows the order of deadlines and not
        // that of spawning.
        tasks.push_back(spawn(ex, sleeper(log.first, 30s, "30s")));
        tasks.push_back(spawn(ex, sleeper(log.first, 10s, "10s")));
        tasks.push_back(spawn(ex, sleeper(log.first, 20s, "20s")));
        // Turns for the sleepers to start and park. A sleep would not do here, as the clock stands
        // still until advance().
        for (int i = 0; i < 3; ++i) co_await yield();
        std::vector<std::string> got;
        got.push_back(std::to_string(v.clock->sleepers()) + " parked");
        v.clock->advance(25s);  // due: 10s and 20s; they re-arm for 35s and 45s
        for (int i = 0; i < 3; ++i) co_await yield();
        while (auto item = log.second.try_recv()) got.push_back(*item);
        // The 30s sleeper has not been due yet and is now the nearest, ahead of 35s and 45s: 30 -
        // 25 = 5.
        got.push_back(std::to_string((*v.clock->next_deadline() - v.clock->now()) / 1s) +
                      "s to next");
        // Their deadlines lie ahead of a clock that nothing moves any more, so the sleepers are
        // ended by hand.
        for (auto& t : tasks) t.abort();
        co_return got;
    }());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::string>{"3 parked", "10s", "20s", "5s to next"}));
}

TEST(VirtualClock, AWaitForOneDeadlineIsNotMetByAnotherSleeperParkedFirst) {
    // The wait a test means is one among others: a sleeper parked earlier for another deadline
    // must not stand in for it, as a count of sleepers would let it.
    ThreadedVirtualRuntime v;
    // The clock is not moved in this test, so a sleep of 15s started at any later point still has
    // the deadline start + 15s.
    const auto start = v.clock->now();
    auto other = v.rt.spawn([]() -> asio::awaitable<void> { co_await sleep_for(1s); }());
    // Makes sure the other sleeper is parked before the next line asks, or that check would prove
    // nothing about it.
    ASSERT_TRUE(v.clock->wait_for_sleepers(1));
    EXPECT_FALSE(v.clock->wait_for_sleeper_until(start + 15s, 50ms));
    auto meant = v.rt.spawn([]() -> asio::awaitable<void> { co_await sleep_for(15s); }());
    // The task parks on a worker thread at a moment the test cannot know, so this waits for that
    // very deadline to appear.
    EXPECT_TRUE(v.clock->wait_for_sleeper_until(start + 15s));
    other.abort();
    meant.abort();
}

}  // namespace
