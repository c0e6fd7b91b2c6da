// The admission every worker event of a connection passes, under the route fence's lock: the
// connection's record, the session (work accepted, the listener's session still the signed-in
// one) and then the connect's adapter revision, the worker running for the connection, and the
// connection predicate over them with the listener's expected worker; an event that names its
// worker must name the running one too. What passes is applied while the lock is still held, so
// that no route advance, logout or worker change can come between the check and the change.
#pragma once

#include <optional>
#include <utility>

#include "adapters/worker_supervisor.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::services::metadata_services {

// The session, then the adapter revision; the revision is not asked when the session test fails.
inline bool route_admitted(const platform::shell::AppHandle& app, const WorkerEventRoute& route) {
    auto lifecycle = app.state<application_services::AppLifecycleCoordinator>();
    auto session = app.state<state::auth_state::SessionState>();
    if (!application_services::session_matches_user(*lifecycle, *session, route.session_key))
        return false;
    return app.state<state::broker_connection_state::AdapterConnectionState>()
        ->adapter_revision_is_current(route.connection_id, route.adapter_revision);
}

// The listener's expected worker; read under the fence's lock.
inline const std::optional<AuthDisconnectRequest>& expected_worker_of(
    const WorkerEventRoute& route) {
    static const std::optional<AuthDisconnectRequest> none;
    return route.expected_worker ? route.expected_worker->worker : none;
}

// Under the fence's lock: when the event is admitted, `apply` runs still under it. Whether it ran.
template <class Apply>
bool with_admitted_route(const platform::shell::AppHandle& app, const WorkerEventRoute& route,
                         const std::optional<AuthDisconnectRequest>& target, Apply&& apply) {
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
    auto supervisor = app.state<infra::adapters::BrokerWorkerSupervisor>();
    return fence->fenced([&] {
        const auto record = records->get(route.connection_id);
        const bool admitted = record && route_admitted(app, route);
        const auto running = supervisor->find_worker(route.adapter_kind, route.connection_id);
        if (!route_matches_connection(record, route.adapter_kind, admitted,
                                      expected_worker_of(route), running))
            return false;
        if (target && record->adapter_kind != domain::broker_connection_dm::TessaroKind::tt &&
            !is_running_worker(*target, running))
            return false;
        std::forward<Apply>(apply)();
        return true;
    });
}

}  // namespace ozmira_halvo::services::metadata_services
