#include "adapters/vkm/login.hpp"

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/worker_readiness.hpp"
#include "adapters/worker_requests.hpp"
#include "adapters/worker_supervisor.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"
#include "ozmira_shared/nats/nats_payload/login_success.hpp"
#include "ozmira_shared/nats/request.hpp"

namespace ozmira_halvo::infra::adapters::vkm {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace payload = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::TessaroKind;
using dtos::auth_dtos::LoginStartupStage;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;
using state::marketdata_state::BrokerWsStatusState;
using state::marketdata_state::ConnectionStatus;

namespace {

const ReadinessCodes kVkmReadiness{"MD0001", "MD0002", "VKM0002", "VKM adapter is not ready"};

// After a failed readiness or endpoints stage: a worker that has ended says why instead.
asio::awaitable<ApiError> with_liveness(const platform::shell::AppHandle& app,
                                        const std::string& connection_id, ApiError stage_error) {
    auto supervisor = app.state<BrokerWorkerSupervisor>();
    auto check = [supervisor, key = worker_key(TessaroKind::vkm, connection_id)] {
        return supervisor->check_worker_alive(key);
    };
    auto alive = co_await async::spawn_blocking(std::move(check));
    if (alive && !*alive) co_return std::move(*alive).error();
    co_return stage_error;
}

// Waits for `ready` to give a value, re-reading after every change of `changes`, until the
// deadline; the subscription comes before each read, so nothing recorded in between is missed.
template <class Read>
asio::awaitable<decltype(std::declval<Read&>()())> wait_for_record(
    async::WatchReceiver<std::uint64_t> changes, Read read, std::chrono::milliseconds limit) {
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    const auto deadline = clock.now() + limit;
    for (;;) {
        if (auto value = read()) co_return value;
        auto changed = co_await async::timeout_at(clock, deadline, changes.changed());
        if (!changed || !*changed) co_return read();
    }
}

}  // namespace

asio::awaitable<Result<dtos::auth_dtos::UserSession>> vkm_login(
    VkmLoginInputs inputs, std::shared_ptr<BrokerWsStatusState> ws_status,
    VkmLoginTimings timings) {
    const auto& app = inputs.app;
    const auto& id = inputs.record.connection_id;
    auto ready_subject =
        connection_subject(TessaroKind::vkm, id, &ozmira_shared::nats::sys_ready_req_subject);
    if (!ready_subject) co_return Err(std::move(ready_subject).error());
    auto endpoints_subject = connection_subject(TessaroKind::vkm, id,
                                                &ozmira_shared::nats::config_endpoints_upd_subject);
    if (!endpoints_subject) co_return Err(std::move(endpoints_subject).error());
    auto login_subject =
        connection_subject(TessaroKind::vkm, id, &ozmira_shared::nats::auth_login_req_subject);
    if (!login_subject) co_return Err(std::move(login_subject).error());

    // 1. Readiness.
    auto probe = await_tessaro_ready(app, std::move(*ready_subject), kVkmReadiness,
                                     timings.worker_start.probe);
    auto ready = co_await std::move(probe);
    if (!ready) {
        auto reported = with_liveness(app, id, std::move(ready).error());
        co_return Err(co_await std::move(reported));
    }

    // 2. Endpoints.
    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    auto body = ozmira_shared::codec::write_text(inputs.endpoints).value();
    auto update =
        await_worker_acknowledgement(manager, std::move(*endpoints_subject), std::move(body),
                                     kVkmReadiness, timings.worker_start.endpoints);
    auto updated = co_await std::move(update);
    if (!updated) {
        auto reported = with_liveness(app, id, std::move(updated).error());
        co_return Err(co_await std::move(reported));
    }

    // 3. Progress.
    if (inputs.progress) {
        const auto steps = app.state<AdapterWorkflowSteps>();
        steps->emit_login_progress(app, inputs.progress, LoginStartupStage::adapter_ready);
        steps->emit_login_progress(app, inputs.progress, LoginStartupStage::session_authenticating);
    }

    // 4. Login. Only a status recorded after this point answers it.
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());
    payload::AuthLoginMeta meta;
    meta.app_env = inputs.record.environment == domain::general_dm::AppEnvironment::demo
                       ? "demo"
                       : "production";
    const payload::AuthLoginRequest login{inputs.record.broker_username, std::move(inputs.password),
                                          std::move(meta)};
    const auto sent_after = ws_status->ws_status_get().updates;
    auto request = ozmira_shared::nats::request::request_json<payload::LoginSuccess>(
        std::move(*client), std::move(*login_subject), login, "AU0106", "AU0108");
    auto reply = co_await std::move(request);
    if (!reply) co_return Err(std::move(reply).error());

    // 5. The websocket session the login opened.
    // The count first, then the status: a count past the mark means the status read after it
    // is one recorded since the login was sent (statuses only move forward).
    auto settled_after_login =
        [&ws_status, sent_after]() -> std::optional<state::marketdata_state::WsStatusCurrent> {
        if (ws_status->ws_status_get().updates <= sent_after) return std::nullopt;
        return ws_status->ws_terminal_status();
    };
    auto status_wait =
        wait_for_record(ws_status->status_changed(), settled_after_login, timings.ws_status_wait);
    const auto settled = co_await std::move(status_wait);
    if (!settled) co_return Err(api_error_from_code("VKM0002"));
    if (settled->status == ConnectionStatus::connected) {
        co_return dtos::auth_dtos::UserSession{
            inputs.record.broker_username, std::move(reply->token),
            reply->user_details ? std::move(reply->user_details->trader_accs)
                                : std::vector<std::string>{}};
    }
    const auto failure = settled->failure.value_or(0);
    auto error_of_failure = [&ws_status, failure] {
        return ws_status->ws_error_for_failure(failure);
    };
    auto error_wait =
        wait_for_record(ws_status->error_recorded(), error_of_failure, timings.ws_error_wait);
    auto error = co_await std::move(error_wait);
    if (error) co_return Err(std::move(*error));
    co_return Err(api_error_from_code("VKM0002"));
}

}  // namespace ozmira_halvo::infra::adapters::vkm
