// The route an order operation holds from its start to its last step: taken once with
// `route_order_operation` (the connection, its kind, the fence's epoch and the connection's route
// revision, while a configured instance serves the connection for orders), then checked again with
// `route_order_to_broker` before each later step. Any logout, adapter management change or status
// change of the connection in between advances the epoch or the revision and fails the check with
// "IN0001.runtimeAdapterUnavailable" for "orders".
#pragma once

#include <string_view>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/result.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::services::metadata_services {

using state::broker_state::MetadataRoute;

// Where an order goes: the connection's adapter kind and id.
struct OrderTarget {
    domain::broker_connection_dm::TessaroKind adapter_kind =
        domain::broker_connection_dm::TessaroKind::vkm;
    std::string_view connection_id;
};

// The subject scope of the configured instance that serves the target for orders ("broker", the
// instance's kind, its id); the resolution's or the scope's own error otherwise.
ozmira_shared::Result<ozmira_shared::nats::BrokerSubjectScope> broker_scope_for_route(
    const platform::shell::AppHandle& app, const OrderTarget& target);

// Under the fence's lock: the target's route, when an instance serves it.
ozmira_shared::Result<MetadataRoute> route_order_operation(const platform::shell::AppHandle& app,
                                                           const OrderTarget& target);

// Under the fence's lock: success while an instance serves the target, the route is the target's
// and neither the epoch nor the connection's revision moved since it was taken.
ozmira_shared::Result<void> route_order_to_broker(const platform::shell::AppHandle& app,
                                                  const OrderTarget& target,
                                                  const MetadataRoute& route);

}  // namespace ozmira_halvo::services::metadata_services
