// The admission every worker event of a connection passes, under the route fence's lock: the
// connection's record, the session (work accepted, the listener's session still the signed-in
// one) and then the connect's adapter revision, the worker running for the connection, and the
// connection predicate over them with the listener's expected worker; an event that names its
// worker must name the running one too. What passes is applied while the lock is still held, so
// that no route advance, logout or worker change can come between the check and the change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/worker_supervisor.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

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

// The worker whose events the listener takes, read under the fence's lock: the one its connect
// named. A driver's connect names the worker once the driver's connect has ended; until then, while
// the connection is still connecting, the worker running for it is the one that connect brings up
// (started or kept by the driver), and what it reports while it logs in (the day's orders and
// fills it reads from the broker, the positions) belongs to that connect: dropped, it would never
// come again.
inline std::optional<AuthDisconnectRequest> listener_worker(
    const WorkerEventRoute& route,
    const std::optional<domain::broker_connection_dm::BrokerConnectionRecord>& record,
    const std::optional<AuthDisconnectRequest>& running) {
    if (!route.expected_worker) return std::nullopt;
    if (route.expected_worker->worker) return route.expected_worker->worker;
    if (record &&
        record->status == domain::broker_connection_dm::BrokerConnectionStatus::connecting)
        return running;
    return std::nullopt;
}

// The route a worker event of `route` is for.
inline state::broker_state::RouteIdentity worker_event_route_of(const WorkerEventRoute& route) {
    return {route.connection_id, route.adapter_kind};
}

// A worker event's authorization (fills, order updates, connection statuses), under the fence's
// lock: the connection's record, the session and then the adapter revision, the worker running
// for the connection, and the connection predicate over them with the listener's expected worker;
// an event that names its worker (`target`) must name the running one too, but for tt. The event's
// route (`event_route`, the route of `route`) when it passes, else none.
inline const state::broker_state::RouteIdentity* authorize_worker_event(
    const platform::shell::AppHandle& app, const WorkerEventRoute& route,
    const std::optional<AuthDisconnectRequest>& target,
    const state::broker_state::RouteIdentity& event_route) {
    const auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(
        route.connection_id);
    const bool admitted = record && route_admitted(app, route);
    const auto running = app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker(
        route.adapter_kind, route.connection_id);
    if (!route_matches_connection(record, route.adapter_kind, admitted,
                                  listener_worker(route, record, running), running))
        return nullptr;
    if (target && record->adapter_kind != domain::broker_connection_dm::TessaroKind::tt &&
        !is_running_worker(*target, running))
        return nullptr;
    return &event_route;
}

// A positions packet's authorization, under the fence's lock: the session, then the adapter
// revision; and, but for a tt connection, the listener's worker must be the one running now (a
// packet of a worker generation the listener was not started for is not this connection's account
// any more). No status is asked. The event's route (`event_route`) when it passes.
inline const state::broker_state::RouteIdentity* authorize_positions_route(
    const platform::shell::AppHandle& app, const WorkerEventRoute& route,
    const state::broker_state::RouteIdentity& event_route) {
    if (!route_admitted(app, route)) return nullptr;
    const auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(
        route.connection_id);
    if (!record) return nullptr;
    if (record->adapter_kind != domain::broker_connection_dm::TessaroKind::tt) {
        const auto running = app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker(
            route.adapter_kind, route.connection_id);
        const auto expected = listener_worker(route, record, running);
        if (!expected || !is_running_worker(*expected, running)) return nullptr;
    }
    return &event_route;
}

// A settlement path's authorization, under the fence's lock (`worker_for_connection`): the
// session, the adapter revision, the running worker exactly `expected`, and a connected, enabled
// CTP record reached as "ctp". The route of `expected` when it passes.
inline std::optional<state::broker_state::RouteIdentity> authorize_settlement_route(
    const platform::shell::AppHandle& app, std::string_view session_identity,
    std::uint64_t adapter_revision, const AuthDisconnectRequest& expected) {
    if (!infra::adapters::worker_for_connection(app, expected.connection_id, session_identity,
                                                adapter_revision, expected))
        return std::nullopt;
    return state::broker_state::RouteIdentity{expected.connection_id, expected.adapter_type};
}

// A journaled order operation's authorization, under the fence's lock: its target connection not
// retired (not in the runtime configuration's stale set), the signed-in owner `owner_profile`, and
// the worker running for the target the target itself. The target's route when it passes.
inline std::optional<state::broker_state::RouteIdentity> authorize_journaled_operation(
    const platform::shell::AppHandle& app, const std::string& owner_profile,
    const AuthDisconnectRequest& target) {
    if (auto config = app.try_state<state::config_state::RuntimeConfigState>();
        config && config->contains_key(target.connection_id))
        return std::nullopt;
    const auto current = state::auth_state::operation_owner_profile(app);
    if (!current || *current != owner_profile) return std::nullopt;
    if (!is_running_worker(target,
                           app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker(
                               target.adapter_type, target.connection_id)))
        return std::nullopt;
    return state::broker_state::RouteIdentity{target.connection_id, target.adapter_type};
}

// A worker event of `route` through the fence: authorized as a worker event, `apply(event)` under
// the lock, `publish` with what it returned after it. Whether the event was applied.
template <class Event, class Apply, class Publish>
bool with_authorized_worker_event(const platform::shell::AppHandle& app,
                                  const WorkerEventRoute& route,
                                  const std::optional<AuthDisconnectRequest>& target, Event&& event,
                                  Apply&& apply, Publish&& publish) {
    const auto event_route = worker_event_route_of(route);
    return app.state<state::broker_state::MetadataRouteFenceState>()->with_authorized_worker_route(
        event_route, [&] { return authorize_worker_event(app, route, target, event_route); },
        std::forward<Apply>(apply), std::forward<Publish>(publish), std::forward<Event>(event));
}

}  // namespace ozmira_halvo::services::metadata_services
