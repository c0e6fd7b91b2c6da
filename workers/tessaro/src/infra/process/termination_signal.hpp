// The request to stop the process from outside: SIGINT (the console's Ctrl+C) or SIGTERM (a
// service manager, or `kill`). Either one ends the runner's wait, and the worker then stops in
// order, as after an accepted disconnect request.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

namespace tessaro::infra::process {

class TerminationSignal {
public:
    // Starts listening for SIGINT and SIGTERM on the executor's I/O context. Without a listener
    // (a test that builds none) the signals keep their default action.
    explicit TerminationSignal(const boost::asio::any_io_executor& executor);
    // A signal that only `trigger` fires (tests).
    TerminationSignal();
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // Completes once a signal has arrived; at once when one already has.
    boost::asio::awaitable<void> received() const;
    bool has_fired() const;

    // Acts as if a signal had arrived.
    void trigger();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tessaro::infra::process
