// The broker endpoints the desktop program last sent this worker (`config.endpoints.upd`): the
// worker does not learn its broker's addresses from its command line or configuration file. Kept
// for the rest of the process; each update replaces both endpoints at once.
#pragma once

#include <optional>
#include <shared_mutex>

#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"

namespace tessaro::state::configuration::endpoints_state {

using ozmira_shared::nats::nats_payload::BrokerEndpointsUpdate;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;

class BrokerEndpointsState {
public:
    // Replaces the stored update with a copy of both endpoints.
    void store(const BrokerEndpointsUpdate& update);
    // The stored trading endpoint; nothing before the first update. The market-data endpoint is
    // stored with it but not handed out.
    std::optional<NetworkEndpoint> trade_endpoint() const;

private:
    mutable std::shared_mutex mutex_;
    std::optional<BrokerEndpointsUpdate> update_;
};

// The process's state.
void store_broker_endpoints(const BrokerEndpointsUpdate& update);
std::optional<NetworkEndpoint> read_broker_endpoints();

}  // namespace tessaro::state::configuration::endpoints_state
