/*
 * Turns SIGINT, SIGTERM or a call to trigger into one watched flag that goes from false to true
 * and is never reset. Waiters subscribe to the flag, while a separate atomic records that a
 * start-up step was cut short.
 */
#include "infra/process/termination_signal.hpp"

#include <atomic>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <optional>

#include "ozmira_shared/async/watch.hpp"

namespace tessaro::infra::process {
namespace asio = boost::asio;

struct TerminationSignal::State {
    ozmira_shared::async::Watch<bool> fired{false};
    std::atomic<bool> start_up_interrupted{false};
    std::optional<asio::signal_set> signals;
};

namespace {
// The handler holds the state weakly: the state owns the signal set, and a pending wait must not
// keep it alive.
void listen(const std::shared_ptr<TerminationSignal::State>& state) {
    state->signals->async_wait(
        [weak = std::weak_ptr(state)](const boost::system::error_code& ec, int) {
            // Cancelling the set in the destructor also runs this handler, with an error, and that
            // must not count as a signal.
            if (ec) return;
            if (auto strong = weak.lock()) strong->fired.send(true);
        });
}
}  // namespace

TerminationSignal::TerminationSignal(const asio::any_io_executor& executor)
    : state_(std::make_shared<State>()) {
    state_->signals.emplace(executor, SIGINT, SIGTERM);
    listen(state_);
}

TerminationSignal::TerminationSignal() : state_(std::make_shared<State>()) {}

TerminationSignal::~TerminationSignal() {
    // Only the constructor that takes an executor creates a signal set.
    if (state_->signals) {
        boost::system::error_code ignored;
        state_->signals->cancel(ignored);
    }
}

asio::awaitable<void> TerminationSignal::received() const {
    // A copy of the pointer keeps the state alive while this coroutine is suspended.
    auto state = state_;
    auto receiver = state->fired.subscribe();
    // The value is read before the first wait, so a signal that came earlier ends it at once.
    while (!*receiver.borrow()) {
        auto changed = co_await receiver.changed();
        if (!changed) co_return;
    }
}

bool TerminationSignal::has_fired() const {
    return *state_->fired.borrow();
}

void TerminationSignal::trigger() {
    state_->fired.send(true);
}

bool TerminationSignal::start_up_interrupted() const {
    // Pairs with the release store below: a reader that sees true also sees what was written
    // before it.
    return state_->start_up_interrupted.load(std::memory_order_acquire);
}

void TerminationSignal::mark_start_up_interrupted() const {
    state_->start_up_interrupted.store(true, std::memory_order_release);
}

}  // namespace tessaro::infra::process
