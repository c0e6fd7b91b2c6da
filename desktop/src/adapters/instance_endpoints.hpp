// The endpoints of a VKM adapter instance as the adapter configuration stores and loads them.
#pragma once

#include <utility>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::adapters {

using ozmira_shared::nats::nats_payload::NetworkEndpoint;

// The trade and market-data endpoints of a VKM instance (adapter type exactly "vkm"): both must be
// there with a port and a host that is not blank; the host is kept as stored. Anything else is
// "AM0001.invalidConfiguration".
ozmira_shared::Result<std::pair<NetworkEndpoint, NetworkEndpoint>> validate_adapter_instance_config(
    const domain::config_dm::AdapterInstanceConfig& instance);

}  // namespace ozmira_halvo::infra::adapters
