/*
 * Ties an order operation to the route it started on. One function resolves the target to an
 * instance live for orders and hands out a route holding the fence's epoch and revision; another
 * later compares that route with a fresh resolution. Both resolve through `broker_scope_for_route`
 * inside the fence's callback, so that the resolution and the counters belong to the same moment.
 * The route must be taken first and then passed on unchanged with the same target.
 */
#include "services/metadata_services/order_routes.hpp"

#include <string>

#include "platform/shell/app_handle.hpp"
#include "services/metadata_services/adapter_route_service.hpp"

namespace ozmira_halvo::services::metadata_services {

using domain::broker_connection_dm::tessaro_kind_name;

namespace {

ozmira_shared::error::ApiError orders_unavailable() {
    return runtime_adapter_unavailable_error(AdapterCapability::orders);
}

}  // namespace

ozmira_shared::Result<ozmira_shared::nats::BrokerSubjectScope> broker_scope_for_route(
    const platform::shell::AppHandle& app, const OrderTarget& target) {
    auto instance = resolve_adapter_instance_for_connection(app, AdapterCapability::orders,
                                                            tessaro_kind_name(target.adapter_kind),
                                                            target.connection_id);
    if (!instance) return ozmira_shared::Err(std::move(instance).error());
    // The scope takes its kind and id from the resolved instance, not from the target, so the
    // subject names what the resolution returned.
    return ozmira_shared::nats::broker_subject_scope("broker", tessaro_kind_name(instance->kind),
                                                     instance->connection_id);
}

ozmira_shared::Result<MetadataRoute> route_order_operation(const platform::shell::AppHandle& app,
                                                           const OrderTarget& target) {
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    const std::string connection_id(target.connection_id);
    return fence->with_current_route(
        connection_id,
        [&](std::uint64_t epoch, std::uint64_t revision) -> ozmira_shared::Result<MetadataRoute> {
            // The scope is built only to learn whether it can be; its value and its own error are
            // dropped, so every failure here reads as orders being unavailable.
            if (!broker_scope_for_route(app, target))
                return ozmira_shared::Err(orders_unavailable());
            return MetadataRoute{connection_id, std::string(tessaro_kind_name(target.adapter_kind)),
                                 epoch, revision};
        });
}

ozmira_shared::Result<void> route_order_to_broker(const platform::shell::AppHandle& app,
                                                  const OrderTarget& target,
                                                  const MetadataRoute& route) {
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    state::broker_state::RouteTicket ticket{
        {route.connection_id, route.adapter_kind}, route.epoch, route.revision};
    // The callback's identity comes from `target`, so a route taken for another connection does
    // not match it. The last callback is empty because only the verdict is wanted.
    const bool current = fence->with_current_route_checked(
        std::move(ticket), std::nullopt,
        [&]() -> std::optional<state::broker_state::RouteIdentity> {
            if (!broker_scope_for_route(app, target)) return std::nullopt;
            return state::broker_state::RouteIdentity{
                std::string(target.connection_id),
                std::string(tessaro_kind_name(target.adapter_kind))};
        },
        [] {});
    if (!current) return ozmira_shared::Err(orders_unavailable());
    return {};
}

}  // namespace ozmira_halvo::services::metadata_services
