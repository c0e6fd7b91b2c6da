// Watch: one latest value, read by many, with a wait for the next change.
//
//     async::Watch<ConnState> state(ConnState::Disconnected);
//     auto rx = state.subscribe();
//     state.send(ConnState::Connected);                 // any thread
//     while (co_await rx.changed()) use(*rx.borrow());  // Err(Closed) once the Watch is gone
//
// Only the latest value is kept; a receiver that falls behind skips the values in between.
// Each receiver remembers the version it has seen: changed() completes at once when a newer one
// exists, else at the next send, and marks it seen. borrow() hands out a locked view of the
// value: copy what you need and let it go, never hold it across co_await.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "ozmira_shared/async/detail/wait_list.hpp"
#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::async {

namespace detail {

template <class T>
struct WatchState final : Waitable {
    template <class... A>
    explicit WatchState(A&&... args) : value(std::forward<A>(args)...) {}
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    WaitList waiters;
};

}  // namespace detail

// A locked view of the current value. Holds the watch's lock: keep it short-lived.
template <class T>
class WatchRef {
public:
    WatchRef(std::unique_lock<std::mutex> lock, const T& value)
        : lock_(std::move(lock)), value_(&value) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

private:
    std::unique_lock<std::mutex> lock_;
    const T* value_;
};

template <class T>
class WatchReceiver {
public:
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}

    // The latest value; does not mark it seen.
    WatchRef<T> borrow() const {
        std::unique_lock lock(state_->mutex);
        return WatchRef<T>(std::move(lock), state_->value);
    }

    // The latest value, marked seen.
    WatchRef<T> borrow_and_update() {
        std::unique_lock lock(state_->mutex);
        seen_ = state_->version;
        return WatchRef<T>(std::move(lock), state_->value);
    }

    bool has_changed() const {
        std::lock_guard lock(state_->mutex);
        return state_->version != seen_;
    }

    // Waits for a value newer than the last one seen and marks it seen. Err(Closed) when the
    // Watch is gone and nothing unseen is left.
    boost::asio::awaitable<Result<void, Closed>> changed() {
        auto state = state_;
        auto ready = [&] { return state->version != seen_ || !state->sender_alive; };
        co_await detail::park(state, state->waiters, std::make_shared<detail::Waiter>(), ready);
        std::lock_guard lock(state->mutex);
        if (state->version == seen_) co_return Err(Closed{});
        seen_ = state->version;
        co_return Ok;
    }

    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->sender_alive;
    }

    // A source of wait_any (wait_any.hpp) that fires once there is a value newer than the last
    // one seen or the Watch is gone. Unlike changed() it marks nothing seen: borrow_and_update()
    // does, after the wait.
    detail::AnySource changed_source() const {
        auto* state = state_.get();
        return {state_, &state_->waiters, std::make_shared<detail::Waiter>(),
                [state, seen = seen_] { return state->version != seen || !state->sender_alive; }};
    }

private:
    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_;
};

template <class T>
class Watch {
public:
    template <class... A>
    explicit Watch(A&&... initial)
        : state_(std::make_shared<detail::WatchState<T>>(std::forward<A>(initial)...)) {}
    Watch(Watch&&) noexcept = default;
    Watch& operator=(Watch&&) = delete;
    Watch(const Watch&) = delete;
    ~Watch() {
        if (!state_) return;
        detail::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
        state_->waiters.drain_into(wakeups);
    }

    // Replaces the value and wakes every receiver waiting in changed(). Any thread.
    void send(T value) {
        send_modify([&](T& current) { current = std::move(value); });
    }

    // Changes the value in place under the lock (keep `f` short, no waits), then wakes receivers.
    template <class F>
    void send_modify(F&& f) {
        detail::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        std::forward<F>(f)(state_->value);
        ++state_->version;
        state_->waiters.drain_into(wakeups);
    }

    WatchRef<T> borrow() const {
        std::unique_lock lock(state_->mutex);
        return WatchRef<T>(std::move(lock), state_->value);
    }

    // A receiver that has seen the current value.
    WatchReceiver<T> subscribe() const {
        std::lock_guard lock(state_->mutex);
        return WatchReceiver<T>(state_, state_->version);
    }

private:
    std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace ozmira_shared::async
