// RwLock: an async read-write lock around a value, held across co_await.
//
//     async::RwLock<Book> book;
//     { auto r = co_await book.read();  show(*r); }            // shared
//     { auto w = co_await book.write(); w->apply(update); }    // exclusive
//
// Fair, first come first served: requests are granted in the order they arrive. A writer that
// is waiting holds back readers that arrive after it (so writers never starve), while the readers
// that arrived before it share the lock. A waiter that is cancelled leaves the line, and readers
// it was holding back are let in. Guards release on destruction and must not outlive the lock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "ozmira_shared/async/detail/wait_list.hpp"

namespace ozmira_shared::async {

namespace detail {

struct RwWaiter final : Waiter {
    bool writer = false;
};

struct RwState final : Waitable {
    std::size_t readers = 0;
    bool writer = false;
    WaitList waiters;

    // Lets in waiters from the front of the line while they are compatible with the holders.
    void grant(Wakeups& wakeups) {
        while (!waiters.empty()) {
            auto& front = static_cast<RwWaiter&>(waiters.front());
            if (front.writer) {
                if (writer || readers > 0) return;
                writer = true;
                wakeups.add(waiters.pop_front());
                return;
            }
            if (writer) return;
            ++readers;
            wakeups.add(waiters.pop_front());
        }
    }

    void release_read() {
        Wakeups wakeups;
        std::lock_guard lock(mutex);
        --readers;
        grant(wakeups);
    }

    void release_write() {
        Wakeups wakeups;
        std::lock_guard lock(mutex);
        writer = false;
        grant(wakeups);
    }

protected:
    void on_waiter_cancelled(Waiter&, Wakeups& wakeups) override { grant(wakeups); }
};

}  // namespace detail

template <class T>
class RwLock;

template <class T>
class ReadGuard {
public:
    ReadGuard(ReadGuard&& other) noexcept : state_(std::move(other.state_)), value_(other.value_) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
        if (state_) state_->release_read();
    }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

private:
    friend class RwLock<T>;
    ReadGuard(std::shared_ptr<detail::RwState> state, const T* value)
        : state_(std::move(state)), value_(value) {}
    std::shared_ptr<detail::RwState> state_;
    const T* value_;
};

template <class T>
class WriteGuard {
public:
    WriteGuard(WriteGuard&& other) noexcept
        : state_(std::move(other.state_)), value_(other.value_) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
        if (state_) state_->release_write();
    }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

private:
    friend class RwLock<T>;
    WriteGuard(std::shared_ptr<detail::RwState> state, T* value)
        : state_(std::move(state)), value_(value) {}
    std::shared_ptr<detail::RwState> state_;
    T* value_;
};

template <class T>
class RwLock {
public:
    template <class... A>
    explicit RwLock(A&&... args) : value_(std::forward<A>(args)...) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    boost::asio::awaitable<ReadGuard<T>> read() {
        auto state = state_;
        auto waiter = std::make_shared<detail::RwWaiter>();
        co_await detail::park(
            state, state->waiters, waiter,
            [&] {
                if (state->writer || !state->waiters.empty()) return false;
                ++state->readers;
                return true;
            },
            [&](detail::Wakeups& wakeups) {  // granted to a coroutine that was cancelled since
                --state->readers;
                state->grant(wakeups);
            });
        co_return ReadGuard<T>(state_, &value_);
    }

    boost::asio::awaitable<WriteGuard<T>> write() {
        auto state = state_;
        auto waiter = std::make_shared<detail::RwWaiter>();
        waiter->writer = true;
        co_await detail::park(
            state, state->waiters, waiter,
            [&] {
                if (state->writer || state->readers > 0 || !state->waiters.empty()) return false;
                state->writer = true;
                return true;
            },
            [&](detail::Wakeups& wakeups) {  // granted to a coroutine that was cancelled since
                state->writer = false;
                state->grant(wakeups);
            });
        co_return WriteGuard<T>(state_, &value_);
    }

    std::optional<ReadGuard<T>> try_read() {
        std::lock_guard lock(state_->mutex);
        if (state_->writer || !state_->waiters.empty()) return std::nullopt;
        ++state_->readers;
        return ReadGuard<T>(state_, &value_);
    }

    std::optional<WriteGuard<T>> try_write() {
        std::lock_guard lock(state_->mutex);
        if (state_->writer || state_->readers > 0 || !state_->waiters.empty()) return std::nullopt;
        state_->writer = true;
        return WriteGuard<T>(state_, &value_);
    }

    // Tasks waiting for the lock right now.
    std::size_t waiters() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiters.size();
    }

private:
    std::shared_ptr<detail::RwState> state_ = std::make_shared<detail::RwState>();
    T value_;
};

}  // namespace ozmira_shared::async
