#include "adapters/vkm/driver.hpp"

#include "adapters/adapter_workflow_steps.hpp"
#include "outbound_events/broker_session_listener.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::infra::adapters::vkm {

namespace asio = boost::asio;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {
ApiError no_login_inputs() {
    return ozmira_shared::error::api_error_from_code("AM0001").with_key(
        "AM0001.invalidConfiguration");
}
}  // namespace

asio::awaitable<Result<SpawnOutcome>> vkm_ensure_worker(platform::shell::AppHandle app,
                                                        std::string connection_id) {
    auto start = ensure_worker_task(std::move(app), "vkm", std::move(connection_id),
                                    ozmira_shared::error::api_error_from_code("VKM0002"));
    co_return co_await std::move(start);
}

asio::awaitable<Result<void>> vkm_start_session_listener(
    const std::optional<VkmLoginInputs>& inputs,
    domain::broker_connection_dm::WorkerEventRoute route,
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status,
    AdapterListenerEntry& set) {
    if (!inputs) co_return Err(no_login_inputs());
    const std::string kind(
        domain::broker_connection_dm::tessaro_kind_name(inputs->record.adapter_kind));
    auto subjects = outbound_events::broker_session_subjects(kind, inputs->record.connection_id);
    if (!subjects) co_return Err(std::move(subjects).error());
    auto start = outbound_events::start_broker_session_listener(
        inputs->app, kind, std::move(*subjects), std::move(route), std::move(ws_status), set);
    co_return co_await std::move(start);
}

asio::awaitable<Result<dtos::auth_dtos::UserSession>> vkm_connect_login(
    std::optional<VkmLoginInputs> inputs,
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status,
    VkmLoginTimings timings) {
    if (!inputs) co_return Err(no_login_inputs());
    auto login = vkm_login(std::move(*inputs), std::move(ws_status), timings);
    co_return co_await std::move(login);
}

asio::awaitable<void> vkm_stop_session_listener(AdapterListenerEntry listener) {
    auto stop = outbound_events::drop_event_subscriptions(listener.take_tasks());
    co_await std::move(stop);
}

asio::awaitable<Result<void>> vkm_disconnect(platform::shell::AppHandle app,
                                             std::string connection_id) {
    auto steps = app.state<AdapterWorkflowSteps>();
    auto disconnect =
        steps->disconnect_worker_with_ack(std::move(app), "vkm", std::move(connection_id));
    co_return co_await std::move(disconnect);
}

}  // namespace ozmira_halvo::infra::adapters::vkm
