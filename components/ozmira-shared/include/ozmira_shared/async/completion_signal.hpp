// CompletionSignal: the end of one piece of work, broadcast to everyone waiting for it.
//
//     async::CompletionSignal done;                  // owned by the work
//     auto waiter = done.subscribe();                // under the lock that guards `done`
//     // ... the lock is released ...
//     co_await waiter.wait();                        // returns once the work has ended
//
// The cell holds one flag, false when made, and counts its subscribers. `fire()` sets the flag
// when anyone subscribed; dropping the owner closes the cell. Either wakes every waiter, and a
// waiter that subscribed before the end but waits only after it returns at once, so the end of
// the work is never missed by whoever subscribed while the work was still registered. Safe from
// any thread; waiters resume on their own executors, never inline.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>

#include "ozmira_shared/async/detail/wait_list.hpp"

namespace ozmira_shared::async {

namespace detail {

struct CompletionCell final : Waitable {
    bool fired = false;
    bool closed = false;
    std::size_t subscribers = 0;
    WaitList waiters;
};

}  // namespace detail

// One subscription to a CompletionSignal; it stops counting as a subscriber when dropped.
class CompletionWaiter {
public:
    explicit CompletionWaiter(std::shared_ptr<detail::CompletionCell> cell)
        : cell_(std::move(cell)) {}
    CompletionWaiter(CompletionWaiter&& other) noexcept : cell_(std::move(other.cell_)) {}
    CompletionWaiter& operator=(CompletionWaiter&&) = delete;
    CompletionWaiter(const CompletionWaiter&) = delete;
    ~CompletionWaiter() {
        if (!cell_) return;
        std::lock_guard lock(cell_->mutex);
        --cell_->subscribers;
    }

    // Returns once the signal fired or its owner is gone (at once when either already happened).
    boost::asio::awaitable<void> wait() {
        auto cell = cell_;
        co_await detail::park(cell, cell->waiters, std::make_shared<detail::Waiter>(),
                              [&] { return cell->fired || cell->closed; });
    }

    bool fired() const {
        std::lock_guard lock(cell_->mutex);
        return cell_->fired;
    }

private:
    std::shared_ptr<detail::CompletionCell> cell_;
};

// The owner's handle. Move-only: the cell closes when the one owner goes.
class CompletionSignal {
public:
    CompletionSignal() : cell_(std::make_shared<detail::CompletionCell>()) {}
    CompletionSignal(CompletionSignal&& other) noexcept : cell_(std::move(other.cell_)) {}
    // Closes the cell this one owned, then owns the other's.
    CompletionSignal& operator=(CompletionSignal&& other) noexcept {
        if (this != &other) {
            close();
            cell_ = std::move(other.cell_);
        }
        return *this;
    }
    CompletionSignal(const CompletionSignal&) = delete;
    ~CompletionSignal() { close(); }

    CompletionWaiter subscribe() const {
        {
            std::lock_guard lock(cell_->mutex);
            ++cell_->subscribers;
        }
        return CompletionWaiter(cell_);
    }

    // Sets the flag when at least one subscriber exists, and wakes the waiters. The owner still
    // closes the cell when it goes.
    void fire() {
        detail::Wakeups wakeups;
        std::lock_guard lock(cell_->mutex);
        if (cell_->subscribers == 0) return;
        cell_->fired = true;
        cell_->waiters.drain_into(wakeups);
    }

    std::size_t subscriber_count() const {
        std::lock_guard lock(cell_->mutex);
        return cell_->subscribers;
    }

private:
    void close() noexcept {
        if (!cell_) return;
        detail::Wakeups wakeups;
        std::lock_guard lock(cell_->mutex);
        cell_->closed = true;
        cell_->waiters.drain_into(wakeups);
    }

    std::shared_ptr<detail::CompletionCell> cell_;
};

}  // namespace ozmira_shared::async
