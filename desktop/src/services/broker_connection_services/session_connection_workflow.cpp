#include "services/broker_connection_services/session_connection_workflow.hpp"

#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

namespace asio = boost::asio;
using ozmira_shared::Err;
using ozmira_shared::Result;

asio::awaitable<Result<dtos::auth_dtos::UserSession>> vkm_connect_session(
    Result<infra::adapters::SpawnOutcome> worker_result, VkmSessionGuard guard,
    std::optional<infra::adapters::vkm::VkmLoginInputs> login,
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status,
    AdapterListenerMap& listeners, infra::adapters::vkm::VkmLoginTimings timings) {
    if (!worker_result) co_return Err(std::move(worker_result).error());
    const bool current =
        application_services::session_matches_user(guard.app, guard.session_identity) &&
        guard.app.state<state::broker_connection_state::AdapterConnectionState>()
            ->adapter_revision_is_current(guard.connection_id, guard.adapter_revision);
    if (!current)
        co_return Err(
            ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.staleEdit"));

    // Two listeners of one connection would apply every event twice: the one registered before
    // is taken out and stopped (its tasks ended) before the new one subscribes.
    if (auto earlier = listeners.extract(guard.connection_id)) {
        auto stop = infra::adapters::vkm::vkm_stop_session_listener(std::move(earlier.mapped()));
        co_await std::move(stop);
    }
    domain::broker_connection_dm::WorkerEventRoute route;
    route.connection_id = guard.connection_id;
    if (login)
        route.adapter_kind =
            domain::broker_connection_dm::tessaro_kind_name(login->record.adapter_kind);
    route.session_key = guard.session_identity;
    if (auto owner = state::auth_state::operation_owner_profile(guard.app))
        route.owner_profile = *owner;
    route.adapter_revision = guard.adapter_revision;
    // The worker ensured above is the one whose events the listener takes.
    route.expected_worker = std::make_shared<domain::broker_connection_dm::ExpectedWorker>();
    if (login)
        (void)metadata_services::expect_running_worker(guard.app, *route.expected_worker,
                                                       route.adapter_kind, route.connection_id);
    AdapterListenerEntry set;
    auto start =
        infra::adapters::vkm::vkm_start_session_listener(login, std::move(route), ws_status, set);
    if (auto started = co_await std::move(start); !started) {
        auto stop = infra::adapters::vkm::vkm_stop_session_listener(std::move(set));
        co_await std::move(stop);
        co_return Err(std::move(started).error());
    }
    listeners.insert_or_assign(guard.connection_id, std::move(set));

    auto connect =
        infra::adapters::vkm::vkm_connect_login(std::move(login), std::move(ws_status), timings);
    co_return co_await std::move(connect);
}

}  // namespace ozmira_halvo::services::broker_connection_services
