/*
 * Funnels three signs of a lost broker worker (its own status event, its process ending, the end
 * of the local message server) into one cleanup per connection. The two exit paths rebuild a
 * context from the signed-in session, the record and the adapter revision, then pass a made-up
 * failed status to the handler that real status events use. That handler matches the event against
 * the worker registered now and retires the route under the fence. Once the fence has accepted the
 * retirement, it tells the journal, the front end and the coordinators, in that order of
 * dependence.
 */
#include "services/broker_services/worker_connection_loss.hpp"

#include <functional>

#include "adapters/worker_supervisor.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "outbound_events/trade_position_emit_manager.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::services::broker_services {

using domain::broker_connection_dm::BrokerConnectionStatus;
using ozmira_shared::nats::nats_payload::ConnectionStatus;

void handle_worker_connection_loss(const WorkerConnectionContext& context,
                                   const platform::shell::AppHandle& app,
                                   const WorkerConnectionStatus& event) {
    const auto current = app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker(
        context.adapter_kind, context.connection_id);
    // With no worker registered for this kind and connection, the event has nothing to be matched
    // against, so a late status ends here.
    if (!current) return;
    // Only the connection's current worker speaks for it.
    if (event.target.worker_generation == 0 || event.target != *current) return;
    if (event.status != ConnectionStatus::disconnected && event.status != ConnectionStatus::failed)
        return;

    // Read ahead of the retirement, so the journal report further down uses the owner profile as
    // it stood when the loss came in.
    const auto owner_profile = state::auth_state::operation_owner_profile(app);
    const auto subscribers = app.try_state<WorkerConnectionLossSubscribers>();
    // Passed by address to the retirement, which can fill it while the route is advanced; the
    // positions go out after the fence call has returned.
    std::optional<TraderPositionBatch> batch;
    const metadata_services::AccountRouteCheck check{
        context.connection_id, context.session_identity, context.adapter_revision,
        context.adapter_kind};
    const metadata_services::AccountRouteRetirement retirement{context.last_error, &batch};
    // Captures locals by reference, so it may be called only while this function is still running.
    const std::function<void()> retire_providers = [&] {
        if (subscribers && subscribers->retire_market_data_provider)
            subscribers->retire_market_data_provider(context.connection_id);
    };
    // A false return ends the handling before the journal, the front end or a coordinator hears of
    // the loss, so a context that no longer holds produces no events.
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    if (!metadata_services::advance_route_for_account(*fence, app, check, retirement,
                                                      retire_providers))
        return;

    if (owner_profile && subscribers && subscribers->observe_route_ended)
        subscribers->observe_route_ended(*owner_profile, event.target);
    if (batch) outbound_events::emit_trade_positions(app, std::move(*batch));
    if (subscribers && subscribers->publish_market_data_providers)
        subscribers->publish_market_data_providers();
    // Depth is asked to reconcile only after the price coordinator accepted its pass; a false or
    // an empty price member skips both.
    if (subscribers && subscribers->reconcile_price_data && subscribers->reconcile_price_data() &&
        subscribers->reconcile_depth_data)
        (void)subscribers->reconcile_depth_data();
    outbound_events::emit_app_event(
        app, dtos::broker_connection_dtos::adapter_management_changed_event, "null");
}

namespace {

// A connected connection whose worker can no longer be reached, in the context it stands in now.
void handle_unreachable_worker(const platform::shell::AppHandle& app,
                               const AuthDisconnectRequest& route, std::string last_error) {
    const auto kind = domain::broker_connection_dm::tessaro_kind_from_name(route.adapter_type);
    auto session = app.try_state<state::auth_state::SessionState>();
    auto records = app.try_state<state::broker_connection_state::BrokerConnectionState>();
    auto revisions = app.try_state<state::broker_connection_state::AdapterConnectionState>();
    if (!kind || !session || !records || !revisions) return;
    // Despite its name, this call yields the session identity when there is one, and that value
    // goes into the context.
    auto identity = state::auth_state::session_unavailable_error(*session);
    if (!identity) return;
    const auto record = records->get(route.connection_id);
    if (!record || record->status != BrokerConnectionStatus::connected) return;
    const auto revision = revisions->current_adapter_revision(route.connection_id);
    if (!revision) return;
    // Identity and revision are sampled here and compared again during the retirement; if either
    // has moved on by then, the loss is dropped.
    const WorkerConnectionContext context{route.connection_id, *kind, std::move(*identity),
                                          *revision, std::move(last_error)};
    // The worker's own route becomes the event target, so an exit reported for an older generation
    // is still refused by the comparison with the registered worker. It also means the supervisor
    // must still list the worker at this point for the loss to take effect.
    handle_worker_connection_loss(context, app,
                                  WorkerConnectionStatus{route, ConnectionStatus::failed});
}

}  // namespace

void handle_worker_exit(const platform::shell::AppHandle& app, const AuthDisconnectRequest& route,
                        std::string_view exit_status) {
    handle_unreachable_worker(app, route, "broker worker exited: " + std::string(exit_status));
}

void handle_message_server_loss(const platform::shell::AppHandle& app,
                                std::string_view exit_status) {
    auto records = app.try_state<state::broker_connection_state::BrokerConnectionState>();
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    if (!records || !supervisor) return;
    for (const auto& record : records->list()) {
        if (record.status != BrokerConnectionStatus::connected) continue;
        const auto route = supervisor->find_worker(record.adapter_kind, record.connection_id);
        // A connected record without a registered worker has no route to report as lost and keeps
        // its status.
        if (!route) continue;
        handle_unreachable_worker(app, *route,
                                  "local message server ended: " + std::string(exit_status));
    }
}

void watch_worker_exits(const platform::shell::AppHandle& app,
                        infra::adapters::BrokerWorkerSupervisor& supervisor) {
    // A strong pointer stored in the supervisor would close a reference cycle and keep the
    // application alive for good. With the weak one, an exit that arrives after the application is
    // gone fails to lock and is ignored.
    std::weak_ptr<platform::shell::AppCore> core = app.core();
    supervisor.set_exit_handler([core](const infra::adapters::WorkerExit& exit) {
        if (auto live = core.lock())
            handle_worker_exit(platform::shell::AppHandle(std::move(live)), exit.route,
                               exit.exit.status);
    });
}

}  // namespace ozmira_halvo::services::broker_services
