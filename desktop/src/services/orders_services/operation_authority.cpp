/*
 * Compares live application state with what an order operation was admitted under and returns at
 * the first difference. Nothing is kept between calls: each value is fetched anew and set against
 * the copy in the authority. A lookup that fails passes its own error on, while a value that
 * merely differs becomes "operationInvalid".
 */
#include "services/orders_services/operation_authority.hpp"

#include "adapters/worker_supervisor.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "services/orders_services/order_operation_dispatch.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/orders_state/order_operation_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::orders_services {

using ozmira_shared::Err;
namespace orders = ozmira_shared::domain::orders;

ozmira_shared::Result<void> operation_state_route_check(const platform::shell::AppHandle& app,
                                                        const OrderOperationAuthority& authority) {
    const auto& route = authority.route;
    if (auto routed = auth_services::order_route_lease_current(app, route); !routed) return routed;
    auto owner = state::auth_state::operation_owner_profile(app);
    if (!owner) return Err(std::move(owner).error());
    // The profile depends on the user name alone, so the same user signed in again passes here;
    // the session key compared further down tells the two sessions apart.
    if (*owner != authority.owner_profile) return Err(orders::order_error("operationInvalid"));
    // Set once by the drain at exit and never cleared: read without a lock.
    if (app.state<state::orders_state::OrderOperationState>()->closed->load())
        return Err(orders::order_error("operationInvalid"));
    // On success the result holds the current session key, otherwise the error to pass on, so it
    // is tested before it is dereferenced.
    auto key =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!key) return Err(std::move(key).error());
    if (*key != route.session_key) return Err(orders::order_error("operationInvalid"));
    if (app.state<state::trading_account_state::TradingAccountState>()->trading_account_get() !=
        route.account_revision)
        return Err(orders::order_error("operationInvalid"));
    const auto& target = route.target;
    // The lookup goes by adapter type and connection id only; the comparison with the whole target
    // then notices a worker replaced under that same pair.
    const auto supervisor = app.state<infra::adapters::BrokerWorkerSupervisor>();
    if (worker_differs_from_target(
            supervisor->find_worker(target.adapter_type, target.connection_id), target))
        return Err(orders::order_error("operationInvalid"));
    return {};
}

}  // namespace ozmira_halvo::services::orders_services
