#include "ozmira_shared/async/notify.hpp"

namespace ozmira_shared::async {

namespace asio = boost::asio;

struct Notify::State final : detail::Waitable {
    bool permit = false;
    detail::WaitList waiters;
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
    if (state_->waiters.empty())
        state_->permit = true;
    else
        wakeups.add(state_->waiters.pop_front());
}

void Notify::notify_waiters() {
    detail::Wakeups wakeups;
    std::lock_guard lock(state_->mutex);
    state_->waiters.drain_into(wakeups);
}

asio::awaitable<void> Notify::notified() {
    auto state = state_;
    co_await detail::park(state, state->waiters, std::make_shared<detail::Waiter>(), [&] {
        if (!state->permit) return false;
        state->permit = false;
        return true;
    });
}

}  // namespace ozmira_shared::async
