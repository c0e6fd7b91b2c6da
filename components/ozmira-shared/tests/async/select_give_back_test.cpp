// A losing branch of a select gives back what the kit granted it: one table over every wait the
// kit offers as a branch. In each case the first branch is a notify whose permit is stored, so it
// wins by priority, and the second is already satisfiable too; afterwards, what the loser would
// have taken must still be there for the next wait.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/rwlock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/async/semaphore.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "support.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;
using test_support::VirtualRuntime;

namespace {

// Races a stored permit against `loser` and says which branch won.
template <class T>
asio::awaitable<std::size_t> lose_to_a_stored_permit(asio::awaitable<T> loser) {
    // Lives in this coroutine's frame, so it outlasts the select that waits on it, and its permit
    // is stored before the race starts.
    Notify tick;
    tick.notify_one();
    // The order of the arguments is what the table rests on: among ready branches the first
    // declared wins, so with the two swapped a ready loser would win and nothing would be given
    // back.
    auto which = co_await select(tick.notified(), std::move(loser));
    // Only the index leaves this frame. Had the loser won, the value it took would be dropped here
    // and the caller would see just a 1.
    co_return which.index();
}

// One row of the table. `run` is a factory, so the coroutine and the sources it builds come into
// being only when the test loop calls it.
struct GiveBackCase {
    const char* name;
    // Sets up the loser's source, runs the race, then reports whether the grant is still there
    // ("" when it is, else what went wrong).
    std::function<asio::awaitable<std::string>()> run;
};

// Turns the index into the table's convention of an empty string for success: 0 gives "", while 1
// gives a message that the row returns at once, skipping its own check.
asio::awaitable<std::string> expect_winner_0(std::size_t winner) {
    co_return winner == 0 ? "" : "the stored permit did not win";
}

// The row lambdas capture nothing. Each builds its sources as locals of its own coroutine, so no
// row can see what another left behind.
std::vector<GiveBackCase> cases() {
    return {
        {"notify permit",
         []() -> asio::awaitable<std::string> {
             Notify work;
             work.notify_one();
             if (auto e =
                     co_await expect_winner_0(co_await lose_to_a_stored_permit(work.notified()));
                 !e.empty())
                 co_return e;
             // The stored permit should end this wait at once. If it was used up, the timeout
             // turns an endless wait into a message after one second of virtual time.
             auto again = co_await timeout(1s, work.notified());
             co_return again ? "" : "the permit was lost";
         }},
        {"task join",
         []() -> asio::awaitable<std::string> {
             auto task = spawn(co_await asio::this_coro::executor,
                               []() -> asio::awaitable<int> { co_return 42; }());
             co_await sleep_for(1ms);  // the task has finished
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(task.join()));
                 !e.empty())
                 co_return e;
             // A second join on the same handle: the lost one must neither have consumed the
             // result nor aborted the task. An abort shows up here as an error and is named apart
             // from other failures.
             auto joined = co_await task.join();
             if (!joined)
                 co_return "join after the lost race: " +
                     std::string(joined.error().is_aborted() ? "aborted" : "failed");
             co_return *joined == 42 ? "" : "wrong value";
         }},
        {"task join_for",
         []() -> asio::awaitable<std::string> {
             auto task = spawn(co_await asio::this_coro::executor,
                               []() -> asio::awaitable<int> { co_return 7; }());
             co_await sleep_for(1ms);
             // The hour is far beyond the finished task, so the branch is ready because of the
             // result and not because its own limit ran out.
             if (auto e =
                     co_await expect_winner_0(co_await lose_to_a_stored_permit(task.join_for(1h)));
                 !e.empty())
                 co_return e;
             auto joined = co_await task.join();
             co_return joined&&* joined == 7 ? "" : "the join result was lost";
         }},
        {"bounded queue recv keeps the order",
         []() -> asio::awaitable<std::string> {
             // Two values are needed to see the order. If 1 were put back behind 2, the receives
             // below would yield 2 and then 1, and the check would fail although nothing was lost.
             auto [tx, rx] = bounded<int>(4);
             (void)tx.try_send(1);
             (void)tx.try_send(2);
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(rx.recv()));
                 !e.empty())
                 co_return e;
             auto first = rx.try_recv();
             auto second = rx.try_recv();
             co_return first&&* first == 1 && second&&* second == 2
                 ? ""
                 : "the value was lost or reordered";
         }},
        {"unbounded queue recv",
         []() -> asio::awaitable<std::string> {
             auto [tx, rx] = unbounded<std::string>();
             (void)tx.send("order");
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(rx.recv()));
                 !e.empty())
                 co_return e;
             // A string rather than a number, so a value moved out by the loser and not put back
             // intact would differ from "order".
             auto value = rx.try_recv();
             co_return value&&* value == "order" ? "" : "the value was lost";
         }},
        {"queue ready",
         []() -> asio::awaitable<std::string> {
             auto [tx, rx] = bounded<int>(1);
             (void)tx.try_send(5);
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(rx.ready()));
                 !e.empty())
                 co_return e;
             auto value = rx.try_recv();
             co_return value&&* value == 5 ? "" : "the value was lost";
         }},
        {"queue reserve frees its slot",
         []() -> asio::awaitable<std::string> {
             // With a capacity of one, a single leaked reservation fills the queue and makes the
             // later try_send fail. A larger queue would hide it.
             auto [tx, rx] = bounded<int>(1);
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(tx.reserve()));
                 !e.empty())
                 co_return e;
             co_return tx.try_send(1) ? "" : "the slot stayed reserved";
         }},
        {"queue send sends nothing",
         []() -> asio::awaitable<std::string> {
             auto [tx, rx] = bounded<int>(1);
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(tx.send(9)));
                 !e.empty())
                 co_return e;
             // This check has to precede the try_send, whose own value would otherwise be received
             // here. Finding anything now means the 9 got through.
             if (rx.try_recv()) co_return "a losing send delivered its value";
             co_return tx.try_send(1) ? "" : "the slot stayed reserved";
         }},
        {"one-shot recv",
         []() -> asio::awaitable<std::string> {
             auto [tx, rx] = oneshot<int>();
             (void)tx.send(3);
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(rx.recv()));
                 !e.empty())
                 co_return e;
             // Awaits the same receiver a second time, so the lost recv must have left both the
             // value and the receiver usable.
             auto value = co_await rx.recv();
             co_return value&&* value == 3 ? "" : "the value was lost";
         }},
        {"one-shot closed",
         []() -> asio::awaitable<std::string> {
             auto [tx, rx] = oneshot<int>();
             // Closing first makes closed() ready at once. It is a lasting state and not a grant,
             // so the row only asks that it still holds after the race.
             rx.close();
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(tx.closed()));
                 !e.empty())
                 co_return e;
             co_return tx.is_closed() ? "" : "the receiver came back";
         }},
        {"watch changed",
         []() -> asio::awaitable<std::string> {
             Watch<int> state(0);
             // Subscribed before the send, so the new value counts as a change this receiver has
             // not yet seen.
             auto rx = state.subscribe();
             state.send(1);
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(rx.changed()));
                 !e.empty())
                 co_return e;
             // The losing wait must not move the receiver's seen version forward, or the next
             // changed() would miss this update.
             co_return rx.has_changed() ? "" : "the new version was marked seen";
         }},
        {"read lock",
         []() -> asio::awaitable<std::string> {
             RwLock<int> lock(0);
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(lock.read()));
                 !e.empty())
                 co_return e;
             // Probed with a write, because a leaked read guard would still let another reader in.
             co_return lock.try_write() ? "" : "the read lock stayed held";
         }},
        {"write lock",
         []() -> asio::awaitable<std::string> {
             RwLock<int> lock(0);
             if (auto e = co_await expect_winner_0(co_await lose_to_a_stored_permit(lock.write()));
                 !e.empty())
                 co_return e;
             // A read is enough as a probe here, since a writer that still held the lock would
             // shut readers out too.
             co_return lock.try_read() ? "" : "the write lock stayed held";
         }},
        {"semaphore place",
         []() -> asio::awaitable<std::string> {
             Semaphore places(1);
             if (auto e =
                     co_await expect_winner_0(co_await lose_to_a_stored_permit(places.acquire()));
                 !e.empty())
                 co_return e;
             // Reads the count first and then really takes the place, as the count alone would not
             // show that it can be had. The permit is a temporary and goes back when the
             // expression ends.
             co_return places.available_permits() == 1 && places.try_acquire()
                 ? ""
                 : "the place stayed taken";
         }},
        {"elapsed sleep",
         []() -> asio::awaitable<std::string> {
             // A sleep holds nothing to give back, so the row checks only that the first branch
             // wins over a deadline already reached.
             co_return co_await expect_winner_0(co_await lose_to_a_stored_permit(sleep_for(0s)));
         }},
        {"recv inside a timeout",
         []() -> asio::awaitable<std::string> {
             auto [tx, rx] = bounded<int>(1);
             (void)tx.try_send(11);
             // The receive sits one level down: losing must reach through the timeout to the recv
             // inside it for the 11 to stay in the queue.
             if (auto e = co_await expect_winner_0(
                     co_await lose_to_a_stored_permit(timeout(1h, rx.recv())));
                 !e.empty())
                 co_return e;
             auto value = rx.try_recv();
             co_return value&&* value == 11 ? "" : "the value was lost";
         }},
        {"recv inside a nested select",
         []() -> asio::awaitable<std::string> {
             auto [tx, rx] = bounded<int>(1);
             (void)tx.try_send(12);
             // Has no permit, so the inner race can only be decided by the recv. The inner select
             // may thus have its winner and still lose the outer race, and the 12 must survive
             // that.
             Notify never;
             if (auto e = co_await expect_winner_0(
                     co_await lose_to_a_stored_permit(select(rx.recv(), never.notified())));
                 !e.empty())
                 co_return e;
             auto value = rx.try_recv();
             co_return value&&* value == 12 ? "" : "the value was lost";
         }},
    };
}

TEST(SelectGiveBack, EveryWaitOfTheKitGivesBackWhatALosingBranchWasGranted) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // A fresh runtime and virtual clock for each row, so tasks and time from one do not reach
        // the next.
        VirtualRuntime v;
        auto outcome = v.rt.block_on(c.run());
        // Stops the whole test, since the next line reads the outcome. A wrong message is only an
        // EXPECT, so the remaining rows still run.
        ASSERT_TRUE(outcome) << "task failed";
        EXPECT_EQ(*outcome, "");
    }
}

// The grant reaches a parked waiter just before the race is decided against it: the waiter was
// already taken out of the line when it is cancelled, and still gives the grant back.
TEST(SelectGiveBack, AGrantHandedToAParkedLoserIsReturned) {
    VirtualRuntime v;
    auto outcome = v.rt.block_on([]() -> asio::awaitable<std::string> {
        Notify shutdown;
        Notify work;
        auto channel = bounded<int>(2);  // clang 14 cannot capture structured bindings
        auto& tx = channel.first;
        auto& rx = channel.second;
        // The lambda refers to locals of the enclosing coroutine. That is sound because the racer
        // is joined before any co_return below can end that frame.
        auto racer = spawn(
            co_await asio::this_coro::executor, co_invoke([&]() -> asio::awaitable<std::size_t> {
                auto which = co_await select(shutdown.notified(), work.notified(), rx.recv());
                co_return which.index();
            }));
        // Without this pause the grants would be stored before the racer began, and its waits
        // would find them ready instead of being parked.
        co_await sleep_for(1s);  // all three branches are parked
        // One step: the shutdown waiter is woken first, then work's and the receiver's are
        // handed their permit and value, all before the racer runs again.
        shutdown.notify_one();
        // Keep the three calls free of any co_await. A suspension between them would let the racer
        // run and cancel its other waits before they were handed anything.
        work.notify_one();
        (void)tx.try_send(77);
        // Once the join returns the race is over and its losers unwound, so the checks below see
        // what was given back.
        auto winner = co_await racer.join();
        if (!winner || *winner != 0) co_return "shutdown did not win";
        if (!co_await timeout(1s, work.notified())) co_return "the work permit was lost";
        auto value = rx.try_recv();
        co_return value&&* value == 77 ? "" : "the queued value was lost";
    }());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "");
}

// A semaphore place released to a parked waiter that loses its race in the same step goes on to
// the next waiter in line, not back to the count past it.
TEST(SelectGiveBack, APlaceHandedToAParkedLoserGoesToTheNextWaiter) {
    VirtualRuntime v;
    auto outcome = v.rt.block_on([]() -> asio::awaitable<std::string> {
        Semaphore places(1);
        // Takes the only place, so both tasks below have to park.
        auto held = places.try_acquire();
        if (!held) co_return "the first place was not free";
        Notify shutdown;
        auto ex = co_await asio::this_coro::executor;
        auto loser = spawn(ex, co_invoke([&]() -> asio::awaitable<std::size_t> {
                               auto which = co_await select(shutdown.notified(), places.acquire());
                               co_return which.index();
                           }));
        co_await sleep_for(1s);  // the loser is first in line
        auto next = spawn(ex, co_invoke([&]() -> asio::awaitable<bool> {
                              auto place = co_await places.acquire();
                              // Only the bool is returned. The permit ends with this frame, which
                              // gives the place back before the final count is read.
                              co_return static_cast<bool>(place);
                          }));
        co_await sleep_for(1s);  // and the next behind it
        shutdown.notify_one();
        held->release();  // handed to the loser, whose shutdown branch already woke
        auto winner = co_await loser.join();
        if (!winner || *winner != 0) co_return "shutdown did not win";
        // Three layers to unwrap: the timeout, the join result and the task's bool. If the place
        // had gone back to the count instead, the next waiter would stay parked and the timeout
        // would expire.
        auto got = co_await timeout(1s, next.join());
        if (!got || !*got || !**got) co_return "the next waiter got no place";
        // Exactly one: 0 would mean the place was lost on the way, 2 that it was both handed on
        // and added to the count.
        co_return places.available_permits() == 1 ? "" : "the count is not whole";
    }());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "");
}

}  // namespace
