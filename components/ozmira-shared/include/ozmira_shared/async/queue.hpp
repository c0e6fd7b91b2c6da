// Queues: bounded (MPMC, with back-pressure) and unbounded.
//
//     auto [tx, rx] = async::bounded<Request>(8);
//     if (auto r = tx.try_send(req); !r && r.error().is_full()) ...   // value is in
//     r.error().value auto permit = co_await tx.reserve_within(2s);                    // FIFO
//     among waiters if (permit) permit->send(std::move(req)); while (auto item = co_await
//     rx.recv()) handle(std::move(*item)); // nullopt: closed and drained
//
// Slots. A bounded queue has `capacity` slots; a slot is taken by a queued value or by a Permit
// (a reserved slot) and is freed when a receiver takes the value or the permit is dropped.
// Freed slots go to parked reservers strictly in the order they started waiting, and a
// non-waiting try_send never overtakes them (it reports Full while anyone is parked).
//
// Closing. close() on either end stops all sends (parked reservers get Closed); receivers still
// take what is queued, and values from permits reserved earlier, then see the end. When the last
// Sender is gone the receivers likewise drain and see the end. When the last Receiver is gone
// the queue closes and queued values are dropped; sends hand their value back.
//
// Every operation is safe from any thread; waiting ones resume on the waiter's executor.
//
// Inside a select every wait is safe: a recv() that loses the race puts the value it was handed
// back at the front of the queue, a send() that loses has sent nothing, a reserve() that loses
// frees its slot.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/detail/wait_list.hpp"
#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::async {

namespace detail {

template <class T>
struct RecvWaiter final : Waiter {
    std::optional<T> value;
};

struct SlotWaiter final : Waiter {
    bool granted = false;
};

template <class T>
struct ChannelState final : Waitable {
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    const std::size_t capacity;
    std::deque<T> items;
    std::size_t reserved = 0;  // outstanding permits
    std::size_t senders = 1;
    std::size_t receivers = 1;
    bool closed = false;
    WaitList recv_waiters;
    WaitList slot_waiters;
    WaitList ready_waiters;  // ready(): woken when something is queued or the queue ends
    std::condition_variable thread_receivers;  // plain threads in blocking_recv_for
    std::size_t parked_threads = 0;

    void notify_threads() {
        if (parked_threads > 0) thread_receivers.notify_all();
    }

    std::size_t free_slots() const {
        if (capacity == unbounded) return unbounded;
        auto used = items.size() + reserved;
        return used < capacity ? capacity - used : 0;
    }
    bool accepting() const { return !closed && receivers > 0; }
    // Nothing queued and nothing can come any more.
    bool drained() const { return items.empty() && reserved == 0 && (closed || senders == 0); }

    void grant_slots(Wakeups& wakeups) {
        while (!slot_waiters.empty() && free_slots() > 0) {
            auto w = slot_waiters.pop_front();
            static_cast<SlotWaiter&>(*w).granted = true;
            ++reserved;
            wakeups.add(std::move(w));
        }
    }

    void wake_receivers_if_drained(Wakeups& wakeups) {
        if (!drained()) return;
        recv_waiters.drain_into(wakeups);
        ready_waiters.drain_into(wakeups);
        notify_threads();
    }

    // Hands the value to the first parked receiver, or queues it. The caller has checked that a
    // slot is available (or is spending a permit it already released from `reserved`).
    void deliver(T&& value, Wakeups& wakeups) {
        if (!recv_waiters.empty()) {
            auto w = recv_waiters.pop_front();
            static_cast<RecvWaiter<T>&>(*w).value.emplace(std::move(value));
            wakeups.add(std::move(w));
            grant_slots(wakeups);  // the value never occupied a slot
        } else {
            items.push_back(std::move(value));
            ready_waiters.drain_into(wakeups);
            notify_threads();
        }
    }

    void close(Wakeups& wakeups) {
        closed = true;
        slot_waiters.drain_into(wakeups);  // resumed ungranted: Closed
        wake_receivers_if_drained(wakeups);
    }

    // A value a cancelled receiver was handed and will not use: it goes back first in line (to
    // the next parked receiver, or the front of the queue, possibly one over capacity for a
    // moment). Dropped when every receiver is gone.
    void give_back(T&& value, Wakeups& wakeups) {
        if (receivers == 0) return;
        if (!recv_waiters.empty()) {
            auto w = recv_waiters.pop_front();
            static_cast<RecvWaiter<T>&>(*w).value.emplace(std::move(value));
            wakeups.add(std::move(w));
            return;
        }
        items.push_front(std::move(value));
        ready_waiters.drain_into(wakeups);
        notify_threads();
    }

    // A permit a cancelled reserver was granted and will not use.
    void give_back_slot(Wakeups& wakeups) {
        --reserved;
        grant_slots(wakeups);
        wake_receivers_if_drained(wakeups);
    }

    std::optional<T> pop(Wakeups& wakeups) {
        if (items.empty()) return std::nullopt;
        std::optional<T> out(std::move(items.front()));
        items.pop_front();
        grant_slots(wakeups);
        return out;
    }
};

}  // namespace detail

// A reserved slot: sending through it cannot fail for lack of room. Dropping it frees the slot.
template <class T>
class Permit {
public:
    Permit() = default;
    explicit Permit(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Permit() { release(); }

    // Queues the value in the reserved slot; consumes the permit. The value comes back only when
    // every receiver is gone.
    Result<void, T> send(T value) {
        auto state = std::move(state_);
        if (!state) return Err(std::move(value));
        detail::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        --state->reserved;
        if (state->receivers == 0) {
            state->wake_receivers_if_drained(wakeups);
            return Err(std::move(value));
        }
        state->deliver(std::move(value), wakeups);
        return Ok;
    }

    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    void release() {
        auto state = std::move(state_);
        if (!state) return;
        detail::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        --state->reserved;
        state->grant_slots(wakeups);
        state->wake_receivers_if_drained(wakeups);
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Sends without waiting. Full (a queue at capacity, or reservers parked ahead) and Closed are
    // told apart; either way the value comes back.
    Result<void, TrySendError<T>> try_send(T value) {
        using E = TrySendError<T>;
        if (!state_) return Err(E{E::Kind::Closed, std::move(value)});
        detail::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        if (!state_->accepting()) return Err(E{E::Kind::Closed, std::move(value)});
        if (!state_->slot_waiters.empty() || state_->free_slots() == 0)
            return Err(E{E::Kind::Full, std::move(value)});
        state_->deliver(std::move(value), wakeups);
        return Ok;
    }

    // Waits for a slot, then sends. Closed (before or while waiting) hands the value back. A
    // send cancelled while waiting (the loser of a select) has sent nothing: its slot is given
    // back with the value.
    boost::asio::awaitable<Result<void, SendError<T>>> send(T value) {
        auto attempt = try_send(std::move(value));
        if (attempt) co_return Ok;
        if (attempt.error().is_closed())
            co_return Err(SendError<T>{std::move(attempt.error().value)});
        auto permit = co_await reserve();
        if (!permit) co_return Err(SendError<T>{std::move(attempt.error().value)});
        auto sent = permit->send(std::move(attempt.error().value));
        if (!sent) co_return Err(SendError<T>{std::move(sent.error())});
        co_return Ok;
    }

    // Waits for a slot (FIFO among waiters) and holds it as a Permit.
    boost::asio::awaitable<Result<Permit<T>, Closed>> reserve() {
        auto state = state_;
        if (!state) co_return Err(Closed{});
        auto waiter = std::make_shared<detail::SlotWaiter>();
        co_await detail::park(
            state, state->slot_waiters, waiter,
            [&] {
                if (!state->accepting()) return true;
                if (!state->slot_waiters.empty() || state->free_slots() == 0) return false;
                ++state->reserved;
                waiter->granted = true;
                return true;
            },
            [&](detail::Wakeups& wakeups) {
                if (waiter->granted) state->give_back_slot(wakeups);
            });
        if (!waiter->granted) co_return Err(Closed{});
        co_return Permit<T>(state);
    }

    // reserve() with a deadline on the caller's runtime clock. A waiter that times out leaves
    // the line without disturbing the order of the others.
    boost::asio::awaitable<Result<Permit<T>, ReserveError>> reserve_within(Clock::duration limit) {
        auto& clock = clock_of(co_await boost::asio::this_coro::executor);
        co_return co_await reserve_until(clock, clock.now() + limit);
    }

    boost::asio::awaitable<Result<Permit<T>, ReserveError>> reserve_until(
        Clock& clock, Clock::time_point deadline) {
        auto r = co_await timeout_at(clock, deadline, reserve());
        if (!r) co_return Err(ReserveError::TimedOut);
        if (!*r) co_return Err(ReserveError::Closed);
        co_return std::move(**r);
    }

    // Closes the queue for every sender; receivers drain what is queued.
    void close() {
        if (!state_) return;
        detail::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        state_->close(wakeups);
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->accepting();
    }

    std::size_t capacity() const { return state_ ? state_->capacity : 0; }

    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    void release() {
        auto state = std::move(state_);
        if (!state) return;
        detail::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        --state->senders;
        state->wake_receivers_if_drained(wakeups);
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->receivers;
        }
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Receiver() { release(); }

    // The next value, or nullopt once the queue is closed (or all senders gone) and drained.
    // Receivers waiting together are served in the order they started waiting.
    boost::asio::awaitable<std::optional<T>> recv() {
        auto state = state_;
        if (!state) co_return std::nullopt;
        auto waiter = std::make_shared<detail::RecvWaiter<T>>();
        {
            detail::Wakeups wakeups;
            std::lock_guard lock(state->mutex);
            if (state->recv_waiters.empty()) {
                if (auto v = state->pop(wakeups)) co_return v;
                if (state->drained()) co_return std::nullopt;
            }
        }
        co_await detail::park(
            state, state->recv_waiters, waiter,
            [&](detail::Wakeups& wakeups) {
                if (auto v = state->pop(wakeups)) {
                    waiter->value = std::move(v);
                    return true;
                }
                return state->drained();
            },
            [&](detail::Wakeups& wakeups) {
                if (waiter->value) state->give_back(std::move(*waiter->value), wakeups);
                waiter->value.reset();
            });
        co_return std::move(waiter->value);
    }

    // For a plain thread (a dedicated writer thread, say): waits up to `limit` of real time.
    // Empty means nothing arrived in time. Coroutines use recv(); a value is handed to a parked
    // coroutine before a parked thread.
    Result<T, TryRecvError> blocking_recv_for(std::chrono::milliseconds limit) {
        if (!state_) return Err(TryRecvError::Closed);
        detail::Wakeups wakeups;
        std::unique_lock lock(state_->mutex);
        ++state_->parked_threads;
        state_->thread_receivers.wait_for(
            lock, limit, [&] { return !state_->items.empty() || state_->drained(); });
        --state_->parked_threads;
        if (auto v = state_->pop(wakeups))
            return Result<T, TryRecvError>(std::in_place, std::move(*v));
        return Err(state_->drained() ? TryRecvError::Closed : TryRecvError::Empty);
    }

    // Waits until a value is queued or the queue has ended, without taking anything: the
    // cancel-safe way to wait for a queue inside a select, since a losing branch then loses no
    // value. Follow it with try_recv() (which may find Empty when another receiver was faster).
    boost::asio::awaitable<void> ready() {
        auto state = state_;
        if (!state) co_return;
        co_await detail::park(state, state->ready_waiters, std::make_shared<detail::Waiter>(),
                              [&] { return !state->items.empty() || state->drained(); });
    }

    // ready() as a source of wait_any (wait_any.hpp).
    detail::AnySource ready_source() {
        if (!state_) return {};
        auto* state = state_.get();
        return {state_, &state_->ready_waiters, std::make_shared<detail::Waiter>(),
                [state] { return !state->items.empty() || state->drained(); }};
    }

    Result<T, TryRecvError> try_recv() {
        if (!state_) return Err(TryRecvError::Closed);
        detail::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        if (auto v = state_->pop(wakeups))
            return Result<T, TryRecvError>(std::in_place, std::move(*v));
        return Err(state_->drained() ? TryRecvError::Closed : TryRecvError::Empty);
    }

    void close() {
        if (!state_) return;
        detail::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        state_->close(wakeups);
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->drained();
    }

    std::size_t len() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    void release() {
        auto state = std::move(state_);
        if (!state) return;
        std::deque<T> dropped;  // destroyed after the lock is released
        detail::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        if (--state->receivers > 0) return;
        state->closed = true;
        dropped.swap(state->items);
        state->slot_waiters.drain_into(wakeups);
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A queue with no capacity limit: sending never waits and fails only when closed.
template <class T>
class UnboundedSender {
public:
    UnboundedSender() = default;
    explicit UnboundedSender(Sender<T> inner) : inner_(std::move(inner)) {}

    // Queues the value; hands it back when the queue is closed or every receiver is gone.
    Result<void, T> send(T value) {
        auto r = inner_.try_send(std::move(value));
        if (r) return Ok;
        return Err(std::move(r.error().value));
    }
    void close() { inner_.close(); }
    bool is_closed() const { return inner_.is_closed(); }
    explicit operator bool() const noexcept { return static_cast<bool>(inner_); }

private:
    Sender<T> inner_;
};

// Capacity must be at least 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    assert(capacity > 0);
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded() {
    auto state = std::make_shared<detail::ChannelState<T>>(detail::ChannelState<T>::unbounded);
    return {UnboundedSender<T>(Sender<T>(state)), Receiver<T>(state)};
}

}  // namespace ozmira_shared::async
