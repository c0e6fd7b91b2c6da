#include "services/broker_connection_services/session_connection_workflow.hpp"

#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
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

    auto start = infra::adapters::vkm::vkm_start_session_listener(login, ws_status);
    auto listener = co_await std::move(start);
    if (!listener) co_return Err(std::move(listener).error());
    // A listener registered before is dropped here, which stops its tasks without waiting.
    listeners.insert_or_assign(guard.connection_id, std::move(*listener));

    auto connect =
        infra::adapters::vkm::vkm_connect_login(std::move(login), std::move(ws_status), timings);
    co_return co_await std::move(connect);
}

}  // namespace ozmira_halvo::services::broker_connection_services
