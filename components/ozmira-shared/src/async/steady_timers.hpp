// The steady clock's deadlines of one runtime, on one Asio timer. A deadline of the kit mostly
// loses its race (a write done before its limit, a reply before its time-out), so arming and
// cancelling a timer of its own each time costs the reactor a timer update, a system call, for
// nothing. Here a deadline parks in one list, and in an index by deadline beside it, and the
// timer is armed at the earliest only when a new deadline comes before what it is armed for; a
// cancelled deadline just leaves both, and the timer, when it fires, takes only the deadlines due
// and is armed again at the earliest one left, without looking at the others. Every deadline is
// still met exactly: the timer is never armed later than the earliest parked one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>

#include "ozmira_shared/async/clock.hpp"

namespace ozmira_shared::async::detail {

class SteadyTimers {
public:
    explicit SteadyTimers(boost::asio::io_context& context);
    // Parked waits are let go (their coroutines end with the context); call before the context
    // is destroyed.
    ~SteadyTimers();
    SteadyTimers(const SteadyTimers&) = delete;
    SteadyTimers& operator=(const SteadyTimers&) = delete;

    // True when `deadline` was reached, false when the wait was cancelled.
    boost::asio::awaitable<bool> wait_until(Clock::time_point deadline);
    // The same wait as a source of wait_any.
    AnySource source(Clock::time_point deadline);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The runtime's deadlines for a coroutine on `executor`, or nullptr outside any Runtime.
SteadyTimers* steady_timers_of(const boost::asio::any_io_executor& executor);

}  // namespace ozmira_shared::async::detail
