#include "ozmira_shared/async/notify.hpp"

namespace ozmira_shared::async {

namespace asio = boost::asio;

namespace {

struct NotifyWaiter final : detail::Waiter {
    // Woken by a permit (stored, or handed over by notify_one), which it gives back when it
    // does not use it; a wake-up of notify_waiters() is nobody's permit.
    bool permit = false;
};

}  // namespace

struct Notify::State final : detail::Waitable {
    bool permit = false;
    detail::WaitList waiters;

    // Hands one permit to the first waiter, or stores it. Called under the lock.
    void release_permit(detail::Wakeups& wakeups) {
        if (waiters.empty()) {
            permit = true;
            return;
        }
        auto waiter = waiters.pop_front();
        static_cast<NotifyWaiter&>(*waiter).permit = true;
        wakeups.add(std::move(waiter));
    }
};

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::~Notify() {
    // Tasks still waiting on a notify that is going away would wait forever; cancel them.
    detail::Wakeups wakeups;
    std::lock_guard lock(state_->mutex);
    state_->waiters.drain_into(wakeups, asio::error::operation_aborted);
}

void Notify::notify_one() {
    detail::Wakeups wakeups;
    std::lock_guard lock(state_->mutex);
    state_->release_permit(wakeups);
}

void Notify::notify_waiters() {
    detail::Wakeups wakeups;
    std::lock_guard lock(state_->mutex);
    state_->waiters.drain_into(wakeups);
}

asio::awaitable<void> Notify::notified() {
    auto state = state_;
    auto waiter = std::make_shared<NotifyWaiter>();
    co_await detail::park(
        state, state->waiters, waiter,
        [&] {
            if (!state->permit) return false;
            state->permit = false;
            waiter->permit = true;
            return true;
        },
        [&](detail::Wakeups& wakeups) {
            if (waiter->permit) state->release_permit(wakeups);
        });
}

}  // namespace ozmira_shared::async
