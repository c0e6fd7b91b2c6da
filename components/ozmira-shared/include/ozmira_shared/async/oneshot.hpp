// One-shot channel: exactly one value from one sender to one receiver.
//
//     auto [tx, rx] = async::oneshot<Reply>();
//     spawn(worker(std::move(tx)));                 // worker: tx.send(reply)
//     auto reply = co_await rx.recv();              // Err(Closed) if the sender was dropped
//
// The sender sees the receiver go away (`is_closed()`, `closed()`), so work whose caller stopped
// waiting can be skipped, and `send` hands the value back when nobody will take it. Both ends may
// be used from any thread: a C library callback completes an awaiting coroutine with tx.send(),
// and the coroutine resumes on its own executor, never on the callback's thread.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "ozmira_shared/async/detail/wait_list.hpp"
#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::async {

namespace detail {

template <class T>
struct OneshotState final : Waitable {
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    WaitList receiver;         // at most one parked recv()
    WaitList closed_watchers;  // senders parked in closed()
};

}  // namespace detail

template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { release(); }

    // Delivers the value; consumes the sender. When the receiver is gone (dropped or closed) the
    // value comes back in the error.
    Result<void, T> send(T value) {
        auto state = std::move(state_);
        if (!state) return Err(std::move(value));
        detail::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) return Err(std::move(value));
        state->value.emplace(std::move(value));
        if (!state->receiver.empty()) wakeups.add(state->receiver.pop_front());
        return Ok;
    }

    // True once the receiver was dropped or closed: the value would not be read.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

    // Waits until the receiver is gone. Typically raced against the work in a select so that
    // abandoned work stops early.
    boost::asio::awaitable<void> closed() {
        auto state = state_;
        if (!state) co_return;
        co_await detail::park(state, state->closed_watchers, std::make_shared<detail::Waiter>(),
                              [&] { return !state->receiver_alive; });
    }

    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    void release() {
        auto state = std::move(state_);
        if (!state) return;
        detail::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver.empty()) wakeups.add(state->receiver.pop_front());
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotReceiver() { close(); }

    // Waits for the value. Err(Closed) when the sender was dropped without sending, or when the
    // value was already taken.
    boost::asio::awaitable<Result<T, Closed>> recv() {
        auto state = state_;
        if (!state) co_return Err(Closed{});
        if (auto now = take(*state)) co_return std::move(*now);
        // A value that arrives while parked is taken only after resuming: a recv cancelled
        // meanwhile (the loser of a select) leaves it for the next one.
        co_await detail::park(state, state->receiver, std::make_shared<detail::Waiter>(),
                              [&] { return state->value.has_value() || !state->sender_alive; });
        std::lock_guard lock(state->mutex);
        if (state->value) {
            Result<T, Closed> out(std::in_place, std::move(*state->value));
            state->value.reset();
            state->sender_alive = false;
            co_return out;
        }
        co_return Err(Closed{});
    }

    // Takes the value if it is there. Empty while the sender may still send.
    Result<T, TryRecvError> try_recv() {
        if (!state_) return Err(TryRecvError::Closed);
        std::lock_guard lock(state_->mutex);
        if (state_->value) {
            Result<T, TryRecvError> out(std::in_place, std::move(*state_->value));
            state_->value.reset();
            return out;
        }
        return Err(state_->sender_alive ? TryRecvError::Empty : TryRecvError::Closed);
    }

    // Stops waiting: the sender sees is_closed() and a later send hands its value back. A value
    // that was already sent is dropped. Dropping the receiver does the same.
    void close() {
        auto state = std::move(state_);
        if (!state) return;
        std::optional<T> dropped;  // destroyed after the lock is released
        detail::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        state->receiver_alive = false;
        dropped = std::move(state->value);
        state->value.reset();
        state->closed_watchers.drain_into(wakeups);
    }

    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    static std::optional<Result<T, Closed>> take(detail::OneshotState<T>& state) {
        std::lock_guard lock(state.mutex);
        if (state.value) {
            std::optional<Result<T, Closed>> out(std::in_place, std::in_place,
                                                 std::move(*state.value));
            state.value.reset();
            state.sender_alive = false;
            return out;
        }
        if (!state.sender_alive) return Result<T, Closed>(Err(Closed{}));
        return std::nullopt;
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace ozmira_shared::async
