#include "adapters/vkm/state/ws_session_state.hpp"

#include <mutex>

namespace tessaro::adapters::vkm::state::ws_session_state {

VkmWsSession VkmWsSessionState::read() const {
    std::shared_lock lock(mutex_);
    return session_;
}

std::uint64_t VkmWsSessionState::authenticate() {
    std::unique_lock lock(mutex_);
    session_.authenticated = true;
    return ++session_.generation;
}

void VkmWsSessionState::end_session() {
    std::unique_lock lock(mutex_);
    session_.authenticated = false;
}

}  // namespace tessaro::adapters::vkm::state::ws_session_state
