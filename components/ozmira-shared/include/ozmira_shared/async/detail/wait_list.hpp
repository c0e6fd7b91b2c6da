// The one suspension mechanism of the kit: a coroutine parks a waiter in a list under the
// primitive's own mutex; whoever makes progress possible (a send, a release, a notify, a clock
// advance) takes the waiter out under that mutex and, after unlocking, posts the resumption to
// the waiter's executor. Nothing ever resumes a coroutine inline on a foreign thread.
//
// Cancellation arrives through the Asio cancellation slot of the awaiting coroutine (abort of a
// task, the loser of a select, the inner operation of a timeout). The slot handler takes the
// waiter out if it is still linked. A waiter that was already taken out by a waker has been
// granted what it waited for, but its coroutine will not use the grant: when it resumes and finds
// itself cancelled, it gives the grant back (a permit is stored again, a value goes back to the
// front of its queue, a slot or a lock is released). A grant is therefore either used by a
// coroutine that goes on, or returned: never lost.
//
// How a cancelled wait ends. The kit marks the cancellations it sends into the coroutine threads
// it owns (tasks and the branches of a race: see KitCancellationFilter), and a wait reached by
// one ends its thread without an exception: the wait never resumes, its handler is dropped, and
// Asio destroys the thread's frames on its executor, innermost first, running every destructor
// as unwinding would; the thread's root (the task, the race branch) reports the end. Losing a
// select is the common case of every wait raced against another, and an exception thrown and
// caught per lost branch costs more than most of the work it guards. Every other cancellation (a
// thread the kit does not own, a slot of the caller's own) resumes the wait with
// operation_aborted, which `park` throws, as Asio's own operations do. `park_ec` waits never end
// their thread: they answer operation_aborted as a value (the kit's deadlines use them).
//
// Rules that keep this sound, relied on throughout the kit:
// - every coroutine that awaits the kit runs on a strand (Runtime::spawn and block_on make one),
//   and cancellation is emitted on that strand, so a slot handler never races the resumption,
//   which clears the slot before it resumes the coroutine;
// - waiters are shared_ptr-owned: the list, the slot handler (weakly) and the pending resumption
//   each hold one, so no party touches freed memory whatever the interleaving.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ozmira_shared::async::detail {

class WaitList;
struct AnyWait;

// The mark of a cancellation the kit sent into a coroutine thread of its own. Asio's operations
// test only the terminal, partial and total bits, so the extra bit passes through them unseen.
inline constexpr boost::asio::cancellation_type_t kit_cancellation =
    static_cast<boost::asio::cancellation_type_t>(0x10000U);

inline bool is_kit_cancellation(boost::asio::cancellation_type_t type) noexcept {
    return (type & kit_cancellation) != boost::asio::cancellation_type::none;
}

// The cancellation filters of a thread the kit owns, installed at its root: only the kit's own
// signal reaches such a thread, and its terminal cancellation is marked as the kit's for every
// wait below. Partial and total requests are ignored, as Asio's default filter does.
struct KitCancellationFilter {
    boost::asio::cancellation_type_t operator()(
        boost::asio::cancellation_type_t type) const noexcept {
        if ((type & boost::asio::cancellation_type::terminal) ==
            boost::asio::cancellation_type::none)
            return boost::asio::cancellation_type::none;
        return boost::asio::cancellation_type::terminal | kit_cancellation;
    }
};
struct PassCancellation {
    boost::asio::cancellation_type_t operator()(
        boost::asio::cancellation_type_t type) const noexcept {
        return type;
    }
};

// The resumption of a parked coroutine: the coroutine's own handler, whose cancellation slot is
// its thread's (a type-erased handler would put a cancellation state of its own in between,
// which passes the standard cancellation types only, and allocate on every wait). It completes
// with true when the wait was cancelled.
using WaitHandler =
    boost::asio::async_result<boost::asio::use_awaitable_t<>, void(bool)>::handler_type;

// One parked coroutine. Primitives derive from it to carry what the waker hands over.
struct Waiter {
    virtual ~Waiter() = default;

    // Held in an optional: only ever move-constructed (emplace) here.
    std::optional<WaitHandler> handler;
    boost::asio::any_io_executor executor;
    boost::system::error_code result;  // set by the waker; operation_aborted when cancelled
    WaitList* list = nullptr;          // non-null while linked
    bool ends_thread = false;          // a park() wait: the kit's cancellation ends its thread
    std::list<std::shared_ptr<Waiter>>::iterator position;
    // One of the sources of a wait_any (wait_any.hpp): the handler is the group's, and the
    // resumption tells the group which source it came from.
    std::shared_ptr<AnyWait> group;
    std::size_t group_index = 0;
};

// Resumes the wait_any that `group` belongs to with source `index`, or, with `failed`, as
// cancelled; nothing once the group has resumed. On the waiter's executor (wait_any.cpp).
void resume_any_wait(const std::shared_ptr<AnyWait>& group, std::size_t index, bool failed);
// Lets go of the group's handler without resuming it, for a primitive torn down with the
// runtime (its coroutine's frames go with the context, as a parked waiter's do).
void drop_any_wait(AnyWait& group);

// Resumptions being posted right now, from any thread. A resumption posted from a thread that is
// not the runtime's (a NATS callback) can make a coroutine finish, `block_on` return and the
// runtime go while that thread is still inside the post, signalling the context or dropping its
// copy of the waiter's strand: the runtime waits for none to be left before it destroys its
// context.
inline std::atomic<int> resumptions_in_flight{0};

// Resumptions collected under a primitive's lock and posted after it is released.
class Wakeups {
public:
    Wakeups() = default;
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;
    ~Wakeups() { flush(); }

    void add(std::shared_ptr<Waiter> waiter, boost::system::error_code result = {}) {
        waiter->result = result;
        pending_.push_back(std::move(waiter));
    }

    // Posts every collected resumption. Call only with no lock held.
    void flush() {
        auto pending = std::move(pending_);
        pending_.clear();
        for (auto& waiter : pending) resume(std::move(waiter));
    }

    // Deferred, not posted: woken from a thread of the waiter's own pool, the resumption is
    // queued on that thread, to run once the waking handler returns, instead of waking another of
    // the pool's threads (a wake-up and a hand-over at every step of a task chain). Should that
    // thread find other work queued first, the pool hands it on as usual; from any other thread
    // it is a post.
    static void resume(std::shared_ptr<Waiter> waiter) {
        resumptions_in_flight.fetch_add(1, std::memory_order_acq_rel);
        {
            auto executor = waiter->executor;
            boost::asio::defer(executor, [w = std::move(waiter)]() mutable {
                if (w->group) {
                    auto group = std::move(w->group);
                    const std::size_t index = w->group_index;
                    const bool failed = w->result.failed();
                    w.reset();
                    resume_any_wait(group, index, failed);
                    return;
                }
                auto handler = std::move(*w->handler);
                w->handler.reset();
                const bool cancelled = w->result.failed();
                boost::asio::get_associated_cancellation_slot(handler).clear();
                w.reset();
                std::move(handler)(cancelled);
            });
        }  // every copy of the executor this thread made is gone
        resumptions_in_flight.fetch_sub(1, std::memory_order_acq_rel);
    }

private:
    std::vector<std::shared_ptr<Waiter>> pending_;
};

// FIFO of parked waiters; guarded by the owning primitive's mutex.
class WaitList {
public:
    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;

    bool empty() const noexcept { return waiters_.empty(); }
    std::size_t size() const noexcept { return waiters_.size(); }

    void push_back(std::shared_ptr<Waiter> waiter) {
        waiters_.push_back(waiter);
        waiter->position = std::prev(waiters_.end());
        waiter->list = this;
    }

    Waiter& front() { return *waiters_.front(); }

    std::shared_ptr<Waiter> pop_front() {
        auto waiter = std::move(waiters_.front());
        waiters_.pop_front();
        waiter->list = nullptr;
        return waiter;
    }

    std::shared_ptr<Waiter> remove(Waiter& waiter) {
        auto owned = std::move(*waiter.position);
        waiters_.erase(waiter.position);
        waiter.list = nullptr;
        return owned;
    }

    // Iteration for primitives that wake by a condition (the virtual clock's deadlines).
    auto begin() { return waiters_.begin(); }
    auto end() { return waiters_.end(); }

    // Takes every waiter out, for close and shutdown paths.
    void drain_into(Wakeups& wakeups, boost::system::error_code result = {}) {
        while (!waiters_.empty()) wakeups.add(pop_front(), result);
    }

private:
    std::list<std::shared_ptr<Waiter>> waiters_;
};

// The state of a primitive that parks waiters: its mutex, and what happens to the others when a
// waiter leaves by cancellation (a departing writer may let queued readers in, for example).
class Waitable {
public:
    virtual ~Waitable() = default;
    std::mutex mutex;

    // Under the mutex, right after `waiter` was linked into one of the primitive's lists: for a
    // primitive that keeps its waiters in an order of its own beside the list (by deadline).
    virtual void on_waiter_parked(Waiter&) {}

protected:
    friend struct CancelWaiter;
    friend struct AnyWait;
    virtual void on_waiter_cancelled(Waiter&, Wakeups&) {}
};

// One source of a wait_any (wait_any.hpp): where its waiter parks, and whether the wait is over,
// asked under the primitive's mutex (it may set things in motion, as a park's ready() may). A
// source takes nothing when it fires: the caller looks at the primitive afterwards. No state: a
// source that is ready at once (a receiver whose queue is gone).
struct AnySource {
    std::shared_ptr<Waitable> state;
    WaitList* list = nullptr;
    std::shared_ptr<Waiter> waiter;
    std::function<bool()> ready;
};

struct CancelWaiter {
    std::weak_ptr<Waitable> owner;
    std::weak_ptr<Waiter> waiter;

    void operator()(boost::asio::cancellation_type_t type) {
        if ((type &
             (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
              boost::asio::cancellation_type::total)) == boost::asio::cancellation_type::none)
            return;
        auto state = owner.lock();
        auto w = waiter.lock();
        if (!state || !w) return;
        Wakeups wakeups;
        // The handler of a wait whose thread ends here: dropped once the lock is released, which
        // makes Asio destroy the thread's frames on its executor.
        std::optional<WaitHandler> ended;
        {
            std::lock_guard lock(state->mutex);
            if (w->list == nullptr) return;  // already granted; the grant wins
            auto owned = w->list->remove(*w);
            state->on_waiter_cancelled(*w, wakeups);
            if (w->ends_thread && is_kit_cancellation(type)) {
                ended.emplace(std::move(*w->handler));
                w->handler.reset();
            } else {
                wakeups.add(std::move(owned), boost::asio::error::operation_aborted);
            }
        }
    }
};

// A wait that never completes: its handler is dropped at once, which ends the calling thread
// (see the top of this file). Only for a thread the kit owns, whose root reports the end. A
// cancelled thread throws at its next co_await of an operation, so the caller first turns that
// off (`co_await this_coro::throw_if_cancelled(false)`); nothing after this runs.
inline boost::asio::awaitable<void> dropped_wait() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [](auto handler) { (void)handler; }, boost::asio::use_awaitable);
}

[[noreturn]] void throw_cancelled();

// The give-back of a wait that takes nothing from its primitive (a flag it observes, a value it
// takes only after resuming).
struct NothingToGiveBack {
    void operator()(Wakeups&) const noexcept {}
};

// Parks `waiter` in `list` unless `ready()` or `ready(wakeups)` (called under the lock) says the
// wait is already over, in which case it returns at once. Yields operation_aborted when cancelled,
// without throwing: while parked, or after being granted but before resuming, in which case
// `give_back(wakeups)` (called under the lock) first returns what the waker or ready() handed over.
template <class Ready, class GiveBack = NothingToGiveBack>
boost::asio::awaitable<boost::system::error_code> park_ec(std::shared_ptr<Waitable> state,
                                                          WaitList& list,
                                                          std::shared_ptr<Waiter> waiter,
                                                          Ready ready, GiveBack give_back = {}) {
    {
        // Ready at once: the wait is over without suspending, and nothing is posted. This is also
        // what gives a select its declaration order among ready branches: each branch starts in
        // order, and one ready at once wins before the next one starts.
        Wakeups wakeups;  // what ready() set in motion, posted once the lock is released
        std::unique_lock lock(state->mutex);
        bool done = false;
        if constexpr (std::is_invocable_v<Ready&, Wakeups&>)
            done = ready(wakeups);
        else
            done = ready();
        if (done) {
            lock.unlock();
            const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
            if (cancellation.cancelled() == boost::asio::cancellation_type::none)
                co_return boost::system::error_code();
            lock.lock();
            give_back(wakeups);
            lock.unlock();
            co_return boost::asio::error::operation_aborted;
        }
    }
    waiter->executor = co_await boost::asio::this_coro::executor;
    const bool cancelled =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
            [&](WaitHandler handler) {
                Wakeups wakeups;  // what ready() set in motion, posted once the lock is released
                std::unique_lock lock(state->mutex);
                bool done = false;
                if constexpr (std::is_invocable_v<Ready&, Wakeups&>)
                    done = ready(wakeups);
                else
                    done = ready();
                if (done) {
                    lock.unlock();
                    // Resume through the executor rather than inline: the coroutine is mid-suspend.
                    waiter->handler.emplace(std::move(handler));
                    Wakeups::resume(std::move(waiter));
                    return;
                }
                // The slot is the coroutine thread's; the resumption clears it.
                waiter->handler.emplace(std::move(handler));
                auto slot = boost::asio::get_associated_cancellation_slot(*waiter->handler);
                list.push_back(waiter);
                state->on_waiter_parked(*waiter);
                if (slot.is_connected())
                    slot.template emplace<CancelWaiter>(CancelWaiter{state, waiter});
            },
            boost::asio::use_awaitable);
    if (!cancelled) {
        // Granted. A coroutine cancelled since (the loser of a select, an aborted task, the
        // inner operation of an expired timeout) will not use the grant: hand it back.
        auto cancellation = co_await boost::asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
            Wakeups wakeups;
            {
                std::lock_guard lock(state->mutex);
                give_back(wakeups);
            }
            co_return boost::asio::error::operation_aborted;
        }
        co_return boost::system::error_code();
    }
    co_return boost::asio::error::operation_aborted;
}

// park_ec() for waits whose cancellation ends the coroutine (the usual case): the kit's own
// cancellation ends the thread without an exception, any other throws operation_aborted.
template <class Ready, class GiveBack = NothingToGiveBack>
boost::asio::awaitable<void> park(std::shared_ptr<Waitable> state, WaitList& list,
                                  std::shared_ptr<Waiter> waiter, Ready ready,
                                  GiveBack give_back = {}) {
    waiter->ends_thread = true;
    auto ec = co_await park_ec(std::move(state), list, std::move(waiter), std::move(ready),
                               std::move(give_back));
    if (!ec) co_return;
    // Resumed cancelled: granted before the kit's cancellation came (given back by now), or
    // cancelled by someone else, or by the primitive's end (a Notify destroyed, say).
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (is_kit_cancellation(cancellation.cancelled())) {
        co_await boost::asio::this_coro::throw_if_cancelled(false);
        co_await dropped_wait();
    }
    throw_cancelled();
}

}  // namespace ozmira_shared::async::detail
