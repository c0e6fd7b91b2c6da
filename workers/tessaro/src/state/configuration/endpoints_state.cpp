/*
 * Keeps the process's latest broker endpoints behind a shared mutex, so that several readers can
 * copy the trading endpoint at once while a store waits for exclusive access.
 */
#include "state/configuration/endpoints_state.hpp"

#include <mutex>

namespace tessaro::state::configuration::endpoints_state {

void BrokerEndpointsState::store(const BrokerEndpointsUpdate& update) {
    std::unique_lock lock(mutex_);
    update_ = update;
}

std::optional<NetworkEndpoint> BrokerEndpointsState::trade_endpoint() const {
    std::shared_lock lock(mutex_);
    if (!update_) return std::nullopt;
    return update_->trade;
}

namespace {
// Built on first use, so callers need not care about start-up order.
BrokerEndpointsState& process_state() {
    static BrokerEndpointsState state;
    return state;
}
}  // namespace

void store_broker_endpoints(const BrokerEndpointsUpdate& update) {
    process_state().store(update);
}

std::optional<NetworkEndpoint> read_broker_endpoints() {
    return process_state().trade_endpoint();
}

}  // namespace tessaro::state::configuration::endpoints_state
