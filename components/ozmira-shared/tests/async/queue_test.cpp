// Bounded and unbounded queues: full vs closed, FIFO slot reservation under deadlines, draining
// after close, and what happens to waiters when either side goes away.
#include "ozmira_shared/async/queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/async/notify.hpp"
#include "support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;

namespace {

using test_support::VirtualRuntime;

// With a capacity of 1, "a" alone fills the queue, so the second send fails for lack of room and
// the third because of the close. The error carries the refused value, which lets a caller retry
// without having kept a copy.
TEST(Queue, TrySendTellsFullFromClosedAndHandsTheValueBack) {
    auto tx_rx = bounded<std::string>(1);
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    ASSERT_TRUE(tx.try_send("a"));

    auto full = tx.try_send("b");
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().is_full());
    EXPECT_EQ(full.error().value, "b");

    // The queue is still full when it closes, so the next send meets both conditions at once and
    // must report closed, the one that waiting cannot cure.
    rx.close();
    auto closed = tx.try_send("c");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is_closed());
    EXPECT_EQ(closed.error().value, "c");

    // The receiver still drains what was queued before the close, then sees the end.
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "a");
    // Closed is reported only once the queue is empty; before that, the close does not hide the
    // value still queued.
    auto end = rx.try_recv();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), TryRecvError::Closed);
}

// The move-only element type shows that a refused value is moved back to the caller. One value in
// four slots leaves room, so the refusal can only come from the missing receiver.
TEST(Queue, SendAfterEveryReceiverIsGoneReturnsTheValue) {
    auto tx_rx = bounded<std::unique_ptr<int>>(4);
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
    { auto gone = std::move(rx); }
    auto r = tx.try_send(std::make_unique<int>(7));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_closed());
    ASSERT_TRUE(r.error().value);
    EXPECT_EQ(*r.error().value, 7);
    EXPECT_TRUE(tx.is_closed());
}

// An empty queue answers Empty while a sender could still fill it, and Closed once the last sender
// is gone.
TEST(Queue, EmptyVersusClosedOnTryRecv) {
    auto tx_rx = bounded<int>(2);
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

// Three waiters compete for a single slot. The log records the order in which they are granted,
// time out and deliver, so the whole history is checked by one comparison.
TEST(Queue, ReservationsAreGrantedInArrivalOrderAndATimedOutWaiterLeavesTheLine) {
    VirtualRuntime v;
    auto result = v.rt.block_on([&]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        auto tx_rx = bounded<std::string>(1);
        auto& tx = tx_rx.first;
        auto& rx = tx_rx.second;
        // The permit takes up the only slot although no value is ever sent through it; dropping it
        // unused gives the slot back.
        auto blocker = co_await tx.reserve();  // the queue is now full

        std::vector<std::string> log;
        // The coroutine reaches tx and log through this closure's captures, so the closure and
        // both locals must outlive the three tasks. The joins before co_return ensure that.
        auto waiter = [&](std::string name, Clock::duration limit) -> asio::awaitable<void> {
            auto permit = co_await tx.reserve_within(limit);
            if (!permit) {
                log.push_back(name + ":" + to_string(permit.error()));
                co_return;
            }
            log.push_back(name + ":granted");
            (void)permit->send(name);
        };
        // "a" and "c" wait long, "b" gives up after 10 s; they queue up in this order.
        auto a = spawn(ex, waiter("a", 60s));
        auto b = spawn(ex, waiter("b", 10s));
        auto c = spawn(ex, waiter("c", 60s));
        // 20 s lies past the 10 s limit of "b" and well inside the 60 s limits of "a" and "c", so
        // just two waiters remain in line.
        co_await sleep_for(20s);                 // b has timed out by now
        { auto release = std::move(*blocker); }  // one slot: goes to "a"
        // This wait lets "a" run, which is why "a:granted" comes before "recv:a" in the log.
        auto first = co_await rx.recv();
        log.push_back("recv:" + first.value_or("?"));  // frees the slot for "c"
        auto second = co_await rx.recv();
        log.push_back("recv:" + second.value_or("?"));
        (void)co_await a.join();
        (void)co_await b.join();
        (void)co_await c.join();
        co_return log;
    }());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (std::vector<std::string>{"b:reservation timed out", "a:granted", "recv:a",
                                                 "c:granted", "recv:c"}));
}

// A freed slot belongs to the reserver already in line, so a later try_send must fail even though
// the queue holds no value at that moment.
TEST(Queue, TrySendDoesNotOvertakeParkedReservers) {
    VirtualRuntime v;
    auto result = v.rt.block_on([&]() -> asio::awaitable<bool> {
        auto ex = co_await asio::this_coro::executor;
        auto tx_rx = bounded<int>(1);
        auto& tx = tx_rx.first;
        auto& rx = tx_rx.second;
        EXPECT_TRUE(tx.try_send(1));
        // co_invoke is used because the capturing closure is a temporary, while the task goes on
        // using its captures after this statement.
        auto waiting = spawn(ex, co_invoke([&]() -> asio::awaitable<void> {
                                 auto p = co_await tx.reserve();
                                 if (p) (void)p->send(2);
                             }));
        co_await sleep_for(1s);  // let the reserver park
        (void)rx.try_recv();     // frees the slot: it is granted to the parked reserver
        // This coroutine does not suspend between freeing the slot and trying to send, so the slot
        // must be set aside when it is freed, not when the reserver next runs.
        auto overtaking = tx.try_send(3);
        (void)co_await waiting.join();
        // Receiving 2 shows that the reserver got the slot and that 3 never entered the queue.
        auto next = co_await rx.recv();
        co_return !overtaking && overtaking.error().is_full() && next && *next == 2;
    }());
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

TEST(Queue, ClosingWakesEveryParkedWaiterWithTheRightOutcome) {
    // Each way of ending a queue, with a reserver and a receiver parked at that moment.
    enum class End { SenderClose, ReceiverClose, LastReceiverDropped, LastSenderDropped };
    struct Case {
        const char* name;
        End end;
        bool reserver_parked;  // a full queue with a reserve() waiting
        const char* expected;  // what the parked waiter ends with
    };
    // A dropped last sender is paired only with a parked receiver: a parked reserver holds a
    // sender itself, so that sender could not be the last. The same holds for receivers the other
    // way round.
    const Case cases[] = {
        {"sender close, reserver", End::SenderClose, true, "reserve:closed"},
        {"receiver close, reserver", End::ReceiverClose, true, "reserve:closed"},
        {"last receiver dropped, reserver", End::LastReceiverDropped, true, "reserve:closed"},
        {"sender close, receiver", End::SenderClose, false, "recv:end"},
        {"receiver close, receiver", End::ReceiverClose, false, "recv:end"},
        {"last sender dropped, receiver", End::LastSenderDropped, false, "recv:end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualRuntime v;
        auto r = v.rt.block_on([&]() -> asio::awaitable<std::string> {
            auto ex = co_await asio::this_coro::executor;
            auto ch = std::make_unique<std::pair<Sender<int>, Receiver<int>>>(bounded<int>(1));
            // The parked waiter holds a copy of its own end; `ch` holds the only other handles.
            TaskHandle<std::string> waiter;
            // Which side parks depends on the fill: one value in the single slot blocks reserve(),
            // and an empty queue blocks recv().
            if (c.reserver_parked) {
                (void)ch->first.try_send(0);
                // The lambda has no captures and takes its handle by value, so the coroutine frame
                // owns the handle after the temporary closure is gone.
                waiter = spawn(ex, [](Sender<int> s) -> asio::awaitable<std::string> {
                    auto p = co_await s.reserve();
                    co_return p ? "reserve:granted" : "reserve:closed";
                }(ch->first));
            } else {
                waiter = spawn(ex, [](Receiver<int> r) -> asio::awaitable<std::string> {
                    auto v = co_await r.recv();
                    co_return v ? "recv:value" : "recv:end";
                }(ch->second));
            }
            co_await sleep_for(1s);  // parked now
            switch (c.end) {
                case End::SenderClose:
                    ch->first.close();
                    break;
                case End::ReceiverClose:
                    ch->second.close();
                    break;
                case End::LastReceiverDropped:
                    // Assigning an empty handle releases the old one without a call to close(), so
                    // the wake-up must come from the handle count alone.
                    ch->second = Receiver<int>();
                    break;
                case End::LastSenderDropped:
                    ch->first = Sender<int>();
                    break;
            }
            // The limit turns a missed wake-up into a "still parked" mismatch for the named case
            // instead of a test that never ends.
            auto out = co_await waiter.join_for(1min);
            co_return out ? *out : "still parked";
        }());
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.expected);
    }
}

// A close refuses new sends but honours a permit already granted. The receiver must therefore not
// see the end until that permit has been used.
TEST(Queue, ReceiversDrainWhatPermitsStillSendAfterClose) {
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<std::vector<int>> {
        auto [tx, rx] = bounded<int>(2);
        (void)tx.try_send(1);
        // One of the two slots is still free, so this is granted without waiting.
        auto permit = co_await tx.reserve();
        rx.close();
        std::vector<int> got;
        got.push_back(tx.try_send(9) ? -1 : 0);  // closed for new sends
        (void)permit->send(2);                   // a slot reserved before the close still delivers
        while (auto item = co_await rx.recv()) got.push_back(*item);
        co_return got;
    }());
    ASSERT_TRUE(r);
    // The 0 marks the refused send of 9; 1 was queued before the close and 2 came through the
    // permit after it.
    EXPECT_EQ(*r, (std::vector<int>{0, 1, 2}));
}

// Covers both outcomes of send() on a full queue: success once a receive makes room, and an error
// holding the value once the queue closes.
TEST(Queue, WaitingSendCompletesWhenSpaceFreesAndHandsTheValueBackOnClose) {
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<std::pair<bool, std::string>> {
        auto ex = co_await asio::this_coro::executor;
        auto ch = bounded<std::string>(1);
        auto& tx = ch.first;
        auto& rx = ch.second;
        (void)tx.try_send("first");
        auto sender = spawn(ex, [](Sender<std::string> s) -> asio::awaitable<bool> {
            auto sent = co_await s.send("second");  // waits for room
            co_return sent.has_value();
        }(tx));
        // Gives the task time to park on the full queue, so that the receive below has a waiting
        // sender to wake.
        co_await sleep_for(1s);
        (void)co_await rx.recv();  // room for "second"
        auto sent = co_await sender.join();
        auto refused = co_await
            [](Sender<std::string> s, Receiver<std::string>& r) -> asio::awaitable<std::string> {
            (void)s.try_send("third");  // full again
            // The send is created before the close but awaited after it, and must still return
            // "fourth" in its error.
            auto pending = s.send("fourth");
            r.close();
            auto out = co_await std::move(pending);
            co_return out ? std::string("sent") : out.error().value;
        }(tx, rx);
        co_return std::pair{sent && *sent, refused};
    }());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first);
    EXPECT_EQ(r->second, "fourth");
}

// No count of queued values makes an unbounded send fail; only closing does. Its error is the
// refused value itself, with no full or closed kind beside it, as the comparison with 1 shows.
TEST(Queue, UnboundedNeverFullButClosable) {
    auto [tx, rx] = unbounded<int>();
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send(i));
    EXPECT_EQ(rx.len(), 10000u);
    rx.close();
    auto refused = tx.send(1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), 1);
    EXPECT_TRUE(rx.try_recv());  // queued values still drain
}

// The blocking receive works on a thread that runs no coroutine. Running out of time on an open
// queue is reported as Empty, the same answer try_recv gives.
TEST(Queue, BlockingReceiveOnAPlainThread) {
    auto ch = bounded<int>(4);
    auto& rx = ch.second;
    auto nothing = rx.blocking_recv_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), TryRecvError::Empty);

    // The thread owns a copy of the sender. It must be joined before the last sender is dropped
    // below, or that copy would keep the queue open.
    std::thread producer([tx = ch.first]() mutable { (void)tx.try_send(5); });
    // The value may arrive before or during this call; the 30 s is only an upper bound.
    auto got = rx.blocking_recv_for(std::chrono::seconds(30));
    producer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 5);

    ch.first = Sender<int>();  // the last sender goes: a blocked thread wakes with Closed
    auto end = rx.blocking_recv_for(std::chrono::seconds(30));
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), TryRecvError::Closed);
}

}  // namespace

namespace {

TEST(Queue, ReadyInASelectLosesNoValueWhenAnotherBranchWins) {
    // An owner loop that prefers completions over new requests: whatever the interleaving, every
    // request sent is received exactly once.
    VirtualRuntime v;
    auto r = v.rt.block_on([]() -> asio::awaitable<std::vector<int>> {
        auto ex = co_await asio::this_coro::executor;
        auto ch = bounded<int>(8);
        Notify completion;
        auto producer = spawn(ex, [](Sender<int> tx, Notify& done) -> asio::awaitable<void> {
            for (int i = 0; i < 20; ++i) {
                (void)co_await tx.send(i);
                done.notify_one();  // a completion lands at the same moment as the request
            }
        }(ch.first, completion));
        // The producer's copy is now the only sender, so the queue closes when that task ends, and
        // this is what lets the loop below finish.
        ch.first = Sender<int>();
        std::vector<int> got;
        while (true) {
            // ready() only reports that try_recv is worth calling and takes nothing out, so a
            // losing branch has no value in hand to lose when it is destroyed.
            auto which = co_await select(completion.notified(), ch.second.ready());
            // A completion won this round; a value that is also waiting stays queued for a later
            // one.
            if (which.index() == 0) continue;
            // An Empty answer is harmless here: the loop just waits again, and only Closed ends
            // it.
            auto item = ch.second.try_recv();
            if (item)
                got.push_back(*item);
            else if (item.error() == TryRecvError::Closed)
                break;
        }
        (void)co_await producer.join();
        co_return got;
    }());
    ASSERT_TRUE(r);
    // Comparing with 0 to 19 in order catches a lost, repeated or reordered value alike.
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(*r, expected);
}

}  // namespace
