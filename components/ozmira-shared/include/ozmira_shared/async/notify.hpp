// Notify: wake one waiting task, or store one permit for the next waiter.
//
//     async::Notify changed;
//     // producer (any thread):   changed.notify_one();
//     // consumer task:           co_await changed.notified();
//
// notify_one() with nobody waiting stores a single permit (several calls still store one), so a
// notification sent just before the consumer starts waiting is not lost. notify_waiters() wakes
// everybody waiting right now and stores nothing. Waiters are woken in the order they started
// waiting. Safe from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "ozmira_shared/async/detail/wait_list.hpp"

namespace ozmira_shared::async {

class Notify {
public:
    Notify();
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    ~Notify();

    void notify_one();
    void notify_waiters();

    // Completes at once when a permit is stored (consuming it), else at the next notify.
    boost::asio::awaitable<void> notified();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ozmira_shared::async
