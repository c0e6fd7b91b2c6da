#include "adapters/vkm/state/ws_session_state.hpp"

#include <limits>
#include <mutex>
#include <utility>

namespace tessaro::adapters::vkm::state::ws_session_state {

VkmWsSession VkmWsSessionState::read() const {
    std::shared_lock lock(mutex_);
    return session_;
}

std::uint64_t VkmWsSessionState::authenticate() {
    std::unique_lock lock(mutex_);
    if (session_.generation < std::numeric_limits<std::uint64_t>::max()) ++session_.generation;
    session_.authenticated = true;
    watch_.send(session_.generation);
    return session_.generation;
}

void VkmWsSessionState::end_session() {
    std::unique_lock lock(mutex_);
    session_.authenticated = false;
    watch_.send(0);
}

void VkmWsSessionState::set(bool authenticated) {
    if (authenticated) {
        authenticate();
    } else {
        end_session();
    }
}

void VkmWsSessionState::reset(VkmWsLaneSenders lanes) {
    std::optional<VkmWsLaneSenders> previous;
    std::unique_lock lock(mutex_);
    previous = std::exchange(lanes_, std::move(lanes));
    session_.authenticated = false;
    watch_.send(0);
    lock.unlock();
    // `previous` goes here, outside the lock: dropping the last sender wakes the old writer.
}

Result<void, VkmWsCommandQueueError> VkmWsSessionState::offer(
    std::uint8_t lane, VkmWsCommand command, std::optional<std::uint64_t> expected) {
    std::shared_lock lock(mutex_);
    if (!session_.authenticated) return Err(VkmWsCommandQueueError::not_authenticated);
    if (expected && *expected != session_.generation)
        return Err(VkmWsCommandQueueError::stale_session);
    if (!lanes_) return Err(VkmWsCommandQueueError::sender_unavailable);
    command.generation = session_.generation;
    auto& sender = lane == 0 ? lanes_->critical : lanes_->control;
    if (lanes_->held) lanes_->held->fetch_add(1, std::memory_order_acq_rel);
    auto sent = sender.try_send(std::move(command));
    if (!sent && lanes_->held) lanes_->held->fetch_sub(1, std::memory_order_acq_rel);
    if (!sent)
        return Err(sent.error().is_full() ? VkmWsCommandQueueError::queue_full
                                          : VkmWsCommandQueueError::receiver_disconnected);
    return Ok;
}

Result<void> VkmWsSessionState::check_command(const VkmWsCommand& command) const {
    std::shared_lock lock(mutex_);
    if (session_.authenticated && session_.generation == command.generation) return Ok;
    return Err(websocket::ws_command_queue_error(VkmWsCommandQueueError::stale_session));
}

ozmira_shared::async::WatchReceiver<std::uint64_t> VkmWsSessionState::subscribe() const {
    return watch_.subscribe();
}

void VkmWsSessionState::offer_direct_writer(std::shared_ptr<websocket::VkmWsDirectWriter> writer) {
    std::shared_ptr<websocket::VkmWsDirectWriter> previous;
    std::unique_lock lock(mutex_);
    previous = std::exchange(direct_, std::move(writer));
}

void VkmWsSessionState::withdraw_direct_writer(const websocket::VkmWsDirectWriter* writer) {
    std::shared_ptr<websocket::VkmWsDirectWriter> previous;
    std::unique_lock lock(mutex_);
    if (direct_.get() == writer) previous = std::exchange(direct_, nullptr);
}

std::shared_ptr<websocket::VkmWsDirectWriter> VkmWsSessionState::direct_writer() const {
    std::shared_lock lock(mutex_);
    return direct_;
}

}  // namespace tessaro::adapters::vkm::state::ws_session_state
