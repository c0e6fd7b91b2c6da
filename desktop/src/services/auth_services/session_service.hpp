// The logout's clean-up of the broker side and the per-session caches.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::broker_state {
class MetadataRouteFenceState;
}

namespace ozmira_halvo::services::auth_services {

// Tears down everything the session built on the broker side, in this order, each step after the
// previous one whatever it reported:
//   1. detach the session: its user's account entries, its broker sessions (under the route fence
//      when there is one);
//   2. advance every route and forget the adapter revisions;
//   3. one request that touches every connection through "adapter_connections" (120 s for
//      admission, 120 s for the answer), so it runs alone;
//   4. disconnect every broker runtime through its adapter driver;
//   5. drop the accounts of every connection, advance every route and drop the connection records;
//   6. log the first failure (the request's before the disconnects'), once;
//   7. clear the per-session caches.
// Failures are logged, never returned: the logout always goes on. Run by the logout hand-over once
// the coordinator is in LogoutHandover. State objects it needs that are not registered stop the
// program; the optional ones are skipped.
boost::asio::awaitable<void> run_logout_runtime_cleanup(platform::shell::AppHandle app);

// The route an order was admitted on, as it stood then: the route fence's global epoch and the
// connection's route revision (the lease: any logout, route advance or connection loss since
// replaces it), the session key, the account registry's revision and the worker it goes to.
struct OrderRouteSnapshot {
    std::string connection_id;
    std::uint64_t fence_epoch = 0;
    std::uint64_t route_revision = 0;
    std::string session_key;
    std::uint64_t account_revision = 0;
    ozmira_shared::nats::nats_payload::AuthDisconnectRequest target;
};

// The fence's lease of a connection's route, taken now.
void take_order_route_lease(const state::broker_state::MetadataRouteFenceState& fence,
                            OrderRouteSnapshot& snapshot);

// Whether an order may still be handed to its worker: the lease is current, the signed-in session
// is the same (US0002 when none), the account registry unchanged and the target's worker the same
// process generation. Any change: "IN0001.runtimeAdapterUnavailable" for "orders".
ozmira_shared::Result<void> session_worker_for_order(const platform::shell::AppHandle& app,
                                                     const OrderRouteSnapshot& snapshot);

}  // namespace ozmira_halvo::services::auth_services
