// SIGINT and SIGTERM as an exit request: while an `ExitSignals` lives, either signal calls
// `on_signal` (on a thread of its own, never in the signal handler); the program's ordinary exit
// path then runs instead of the process dying on the spot. The dispositions before are restored
// when it goes.
#pragma once

#include <functional>
#include <memory>

namespace ozmira_halvo::platform::shell {

class ExitSignals {
public:
    explicit ExitSignals(std::function<void(int signal)> on_signal);
    ~ExitSignals();
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace ozmira_halvo::platform::shell
