// What an admitted order operation was admitted under, and the one check every later step of it
// runs: the same route lease, signed-in user, open journal, session, account registry and worker
// process. Any change since admission refuses the step, so no order work goes on under another
// user, session, route, worker or account registry than the one it started with.
#pragma once

#include <string>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/auth_services/session_service.hpp"

namespace ozmira_halvo::services::orders_services {

// Everything captured when the operation was admitted: the owner profile (`operation_owner_profile`
// then) and its route snapshot: the order route (connection id and adapter kind), the route fence's
// lease of it, the session key (user name, NUL, token), the account registry's revision and the
// worker target.
struct OrderOperationAuthority {
    std::string owner_profile;
    auth_services::OrderRouteSnapshot route;
};

// Whether what the operation was admitted under still holds, checked in this order and stopping
// at the first change: the route lease (the fence's "IN0001.runtimeAdapterUnavailable" as it
// comes), the signed-in user ("US0002" as it comes; another user "OR0001.operationInvalid"), the
// journal still open, the session ("US0002"; another session, even of the same user,
// "OR0001.operationInvalid"), the account registry's revision and the running worker of the target
// (kind, connection and generation; "OR0001.operationInvalid"). Reads only: no log, no change, no
// lock of its own; each read takes its state's lock alone, so the six are read one after another
// and every later step checks again.
ozmira_shared::Result<void> operation_state_route_check(const platform::shell::AppHandle& app,
                                                        const OrderOperationAuthority& authority);

}  // namespace ozmira_halvo::services::orders_services
