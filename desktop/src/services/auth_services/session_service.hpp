// The logout's clean-up of the broker side and the per-session caches.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "platform/shell/app_handle.hpp"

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

}  // namespace ozmira_halvo::services::auth_services
