// The request to stop the process from outside: SIGINT (the console's Ctrl+C) or SIGTERM (a
// service manager, or `kill`). Either one ends the runner's wait, and the worker then stops in
// order, as after an accepted disconnect request.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "ozmira_shared/async/select.hpp"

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

    // Runs one step of the start-up unless a signal arrives first (or has already arrived): then
    // the step is abandoned, none is returned and `start_up_interrupted` becomes true. Start-up
    // waits (the connection to the server above all) may be long, and a stop asked for meanwhile
    // must not wait for them.
    template <class T>
    boost::asio::awaitable<std::optional<T>> during_start_up(boost::asio::awaitable<T> step) const {
        auto raced = co_await ozmira_shared::async::select(received(), std::move(step));
        if (raced.index() == 0) {
            mark_start_up_interrupted();
            co_return std::nullopt;
        }
        co_return std::optional<T>(std::get<1>(std::move(raced)));
    }
    // Whether a signal ended a start-up step; work that step left behind need not be waited for.
    bool start_up_interrupted() const;

    struct State;

private:
    void mark_start_up_interrupted() const;

    std::shared_ptr<State> state_;
};

}  // namespace tessaro::infra::process
