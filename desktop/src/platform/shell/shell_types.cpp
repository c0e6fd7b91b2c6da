/*
 * Implements the one-time reply behind Responder: its copies point at one State, whose flag lets
 * the first answer through and whose destructor rejects when none came.
 */
#include "platform/shell/shell_types.hpp"

#include <utility>

namespace ozmira_halvo::platform::shell {

struct Responder::State {
    Deliver deliver;
    std::string dropped_reply;
    std::atomic<bool> answered{false};

    bool send(bool ok, std::string json) {
        // The exchange sets the flag and reads its old value in one step, so of two threads
        // answering at once only one delivers.
        if (answered.exchange(true)) return false;
        deliver(ok, std::move(json));
        return true;
    }
    ~State() {
        if (!answered.load() && deliver) deliver(false, std::move(dropped_reply));
    }
};

Responder::Responder(Deliver deliver, std::string dropped_reply)
    : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
    state_->dropped_reply = std::move(dropped_reply);
}

bool Responder::resolve(std::string json) const {
    return state_ && state_->send(true, std::move(json));
}
bool Responder::reject(std::string json) const {
    return state_ && state_->send(false, std::move(json));
}
bool Responder::answered() const {
    return !state_ || state_->answered.load();
}

}  // namespace ozmira_halvo::platform::shell
