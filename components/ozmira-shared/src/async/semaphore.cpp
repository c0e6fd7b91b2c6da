/*
 * Hands out a counted number of places as move-only permits, to callers that try once and to
 * coroutines that wait. Semaphore and its permits share one state, and its mutex guards the count,
 * the closed flag and the queue. A released place goes straight to the first parked waiter and
 * raises the count only when nobody waits, so places are given in queue order. Closing wakes the
 * parked waiters empty-handed, and they end with Closed.
 */
#include "ozmira_shared/async/semaphore.hpp"

#include "ozmira_shared/async/detail/wait_list.hpp"

namespace ozmira_shared::async {

namespace asio = boost::asio;

namespace detail {

namespace {
struct SemaphoreWaiter final : Waiter {
    // Handed a place (by ready() or by a release); false when woken by close().
    bool granted = false;
};
}  // namespace

struct SemaphoreState final : Waitable {
    std::size_t permits = 0;
    bool closed = false;
    WaitList waiters;

    // Hands one place to the first waiter, or puts it back in the count. Called under the lock.
    void release_place(Wakeups& wakeups) {
        if (waiters.empty()) {
            ++permits;
            return;
        }
        // The count stays as it is here: with permits 0 and two parked waiters, a release grants
        // the first, and permits is still 0 for a newcomer.
        auto waiter = waiters.pop_front();
        static_cast<SemaphoreWaiter&>(*waiter).granted = true;
        wakeups.add(std::move(waiter));
    }
};

}  // namespace detail

const char* to_string(TryAcquireError error) noexcept {
    switch (error) {
        case TryAcquireError::NoPermits:
            return "no permits";
        case TryAcquireError::Closed:
            return "closed";
    }
    return "closed";
}

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : state_(std::move(other.state_)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
    if (this != &other) {
        // The place held so far goes back before the new one is taken over; without this it would
        // be lost from the count.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

SemaphorePermit::~SemaphorePermit() {
    release();
}

void SemaphorePermit::release() noexcept {
    auto state = std::move(state_);
    // A moved-from or already released permit has no state, so a second release or its destructor
    // gives nothing back and takes no lock.
    if (!state) return;
    // Declared before the lock, so it is destroyed after the mutex is unlocked.
    detail::Wakeups wakeups;
    std::lock_guard lock(state->mutex);
    state->release_place(wakeups);
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
    state_->permits = permits;
}

Semaphore::~Semaphore() {
    close();
}

Result<SemaphorePermit, TryAcquireError> Semaphore::try_acquire() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return Err(TryAcquireError::Closed);
    // A free place is refused while others are parked, so a newcomer can't overtake the queue.
    if (state_->permits == 0 || !state_->waiters.empty()) return Err(TryAcquireError::NoPermits);
    --state_->permits;
    return SemaphorePermit(state_);
}

asio::awaitable<Result<SemaphorePermit, Closed>> Semaphore::acquire() {
    // The frame's own reference keeps mutex and queue alive if the Semaphore is destroyed during
    // the wait.
    auto state = state_;
    auto waiter = std::make_shared<detail::SemaphoreWaiter>();
    co_await detail::park(
        state, state->waiters, waiter,
        [&] {
            if (state->closed) return true;
            if (state->permits == 0 || !state->waiters.empty()) return false;
            --state->permits;
            waiter->granted = true;
            return true;
        },
        [&](detail::Wakeups& wakeups) {  // handed a place after this wait lost its race
            if (waiter->granted) state->release_place(wakeups);
        });
    if (!waiter->granted) co_return Err(Closed{});
    co_return SemaphorePermit(std::move(state));
}

void Semaphore::close() {
    detail::Wakeups wakeups;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->waiters.drain_into(wakeups);  // resumed without a place: Closed
}

bool Semaphore::is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

std::size_t Semaphore::available_permits() const {
    std::lock_guard lock(state_->mutex);
    return state_->permits;
}

std::size_t Semaphore::waiters() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

}  // namespace ozmira_shared::async
