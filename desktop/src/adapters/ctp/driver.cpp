#include "adapters/ctp/driver.hpp"

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/worker_readiness.hpp"
#include "adapters/worker_requests.hpp"
#include "adapters/worker_supervisor.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"
#include "ozmira_shared/nats/nats_payload/login_user_details.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/config_state/packaged_resources_state.hpp"

namespace ozmira_halvo::infra::adapters::ctp {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace payload = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using platform::shell::AppHandle;

namespace {

ApiError ctp_error(std::string_view key) {
    return ozmira_shared::error::api_error_from_code("CT0001").with_key(std::string("CT0001.") +
                                                                        std::string(key));
}

// The readiness probe's own error is not passed on: the user learns only that the worker is
// not ready.
ApiError ctp_worker_unavailable_error(const ApiError&) {
    return ctp_error("workerNotReady");
}

std::optional<payload::NetworkEndpoint> endpoint_of(
    const std::optional<domain::config_dm::AdapterEndpointConfig>& config) {
    if (!config) return std::nullopt;
    return payload::NetworkEndpoint::make(config->host, config->port);
}

// What a connect proves again and again: the session it began in is still the signed-in one, the
// program accepts work, and the connection's adapter revision has not moved.
struct SessionWatch {
    AppHandle app;
    std::string session_identity;
    std::string connection_id;
    std::uint64_t revision = 0;

    bool current() const {
        return app.state<AdapterWorkflowSteps>()->session_matches_user(app, session_identity) &&
               app.state<state::broker_connection_state::AdapterConnectionState>()
                   ->adapter_revision_is_current(connection_id, revision);
    }
};

// Returns as soon as a check fails; checks at once, then every `period`.
asio::awaitable<void> until_session_changes(SessionWatch watch, std::chrono::milliseconds period) {
    while (watch.current()) co_await async::sleep_for(period);
}

// Readiness, the worker check and the login (the part of a connect that runs under the watch).
asio::awaitable<Result<AdapterRuntimeEntry>> ctp_await_ready_and_login(
    AppHandle app, BrokerConnectionRecord record, payload::WorkerLoginRequest login,
    CtpDriverTimings timings) {
    const auto kind = record.adapter_kind;
    auto ready_subject =
        connection_subject(kind, record.connection_id, &ozmira_shared::nats::sys_ready_req_subject);
    if (!ready_subject) co_return Err(std::move(ready_subject).error());
    // Named: g++ 12 mishandles a braced temporary in a co_await expression.
    const ReadinessCodes codes{"CT0001", "CT0001", "CT0001", "CTP worker unavailable"};
    auto probe = await_tessaro_ready(app, std::move(*ready_subject), codes, timings.readiness);
    auto ready = co_await std::move(probe);
    if (!ready) co_return Err(ctp_worker_unavailable_error(ready.error()));

    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());

    // The login names the registered worker; one stopped or replaced since it answered gets none.
    auto target = app.state<BrokerWorkerSupervisor>()->find_worker(kind, record.connection_id);
    if (!target) co_return Err(ctp_error("staleSession"));
    auto subject = connection_subject(kind, record.connection_id,
                                      &ozmira_shared::nats::auth_login_req_subject);
    if (!subject) co_return Err(std::move(subject).error());
    login.target = std::move(*target);

    // The request's own wait is a little longer, so a worker that never answers always ends in
    // the login deadline.
    auto request = ozmira_shared::nats::request::request_json<payload::LoginUserDetails>(
        std::move(*client), std::move(*subject), login, "CT0001", "CT0001",
        timings.login_deadline + std::chrono::seconds(1));
    auto reply = co_await async::timeout(timings.login_deadline, std::move(request));
    if (!reply) co_return Err(ctp_error("loginTimeout"));
    if (!*reply) co_return Err(std::move(*reply).error());
    co_return AdapterRuntimeEntry{std::nullopt, record.connection_id,
                                  std::move((*reply)->trader_accs), TessaroKind::ctp};
}

asio::awaitable<Result<AdapterRuntimeEntry>> ctp_connect(AppHandle app, CtpDriverTimings timings,
                                                         BrokerConnectionRecord record,
                                                         BrokerLoginCredentials credentials) {
    const std::string kind_name(tessaro_kind_name(record.adapter_kind));
    const std::string id = record.connection_id;

    auto identity =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!identity) co_return Err(std::move(identity).error());
    const auto revision = app.state<state::broker_connection_state::AdapterConnectionState>()
                              ->current_adapter_revision(id);
    if (!revision) co_return Err(ctp_error("staleSession"));
    const auto resources = app.try_state<state::config_state::PackagedResourcesState>();
    if (!resources || !resources->ctp_resources_verified()) {
        // Which file the start-up check refused is what the user can act on.
        auto unavailable = ctp_error("nativeUnavailable");
        if (const auto why = resources ? resources->ctp_refusal() : std::string(); !why.empty())
            unavailable.with_field("detail", why);
        co_return Err(std::move(unavailable));
    }

    auto config = current_runtime_config(app);
    if (!config) co_return Err(std::move(config).error());
    const auto instance = std::find_if(
        config->adapter_instances.begin(), config->adapter_instances.end(),
        [&](const auto& i) { return i.adapter_type == kind_name && i.connection_id == id; });
    if (instance == config->adapter_instances.end())
        co_return Err(ctp_error("invalidConfiguration"));

    // The instance's fronts and settings go to the worker as they are configured; the worker
    // checks them (and the user's acceptance of the CTP notice among the settings).
    payload::AuthLoginMeta meta;
    meta.instance = payload::AdapterLoginContext{endpoint_of(instance->endpoint),
                                                 endpoint_of(instance->market_data_endpoint),
                                                 instance->configuration};
    payload::WorkerLoginRequest login{
        {}, payload::AuthLoginRequest{credentials.username, credentials.password, std::move(meta)}};

    const SessionWatch watch{app, std::move(*identity), id, *revision};
    if (!watch.current()) co_return Err(ctp_error("staleSession"));

    auto start = ensure_worker_task(app, kind_name, id, ctp_error("nativeFailure"));
    auto started = co_await std::move(start);
    if (!started) co_return Err(std::move(started).error());

    auto watched = until_session_changes(watch, timings.session_watch);
    auto connect = ctp_await_ready_and_login(app, std::move(record), std::move(login), timings);
    auto which = co_await async::select(std::move(watched), std::move(connect));
    if (which.index() == 0) co_return Err(ctp_error("staleSession"));
    // A reply that arrives for a session that has since changed is discarded.
    if (!watch.current()) co_return Err(ctp_error("staleSession"));
    co_return std::get<1>(std::move(which));
}

template <class T>
asio::awaitable<Result<T>> ctp_request_metadata(AppHandle app, CtpDriverTimings timings,
                                                AdapterRuntimeEntry entry, std::string data_type,
                                                std::vector<std::string> query,
                                                SubjectBuilder build) {
    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());
    auto subject = connection_subject(entry.adapter_kind, entry.connection_id, build);
    if (!subject) co_return Err(std::move(subject).error());
    const payload::GetMetaDataRequest body{std::move(data_type),
                                           metadata_query_text(std::move(query)), ""};
    auto request = ozmira_shared::nats::request::request_json<T>(
        std::move(*client), std::move(*subject), body, "CT0001", "CT0001");
    auto reply = co_await async::timeout(timings.query_deadline, std::move(request));
    if (!reply) co_return Err(ctp_error("queryTimeout"));
    co_return std::move(*reply);
}

asio::awaitable<Result<void>> ctp_disconnect(AppHandle app, AdapterRuntimeEntry entry) {
    auto disconnect = app.state<AdapterWorkflowSteps>()->disconnect_worker_with_ack(
        app, std::string(tessaro_kind_name(entry.adapter_kind)), entry.connection_id);
    co_return co_await std::move(disconnect);
}

}  // namespace

asio::awaitable<Result<AdapterRuntimeEntry>> CtpAdapterDriver::connect(
    BrokerConnectionRecord record, BrokerLoginCredentials credentials) {
    return ctp_connect(app_, timings_, std::move(record), std::move(credentials));
}

asio::awaitable<Result<void>> CtpAdapterDriver::disconnect(AdapterRuntimeEntry entry) {
    return ctp_disconnect(app_, std::move(entry));
}

asio::awaitable<Result<std::vector<Product>>> CtpAdapterDriver::product_list(
    AdapterRuntimeEntry entry) {
    return ctp_request_metadata<std::vector<Product>>(
        app_, timings_, std::move(entry), "product_list", {},
        &ozmira_shared::nats::metadata_product_list_req_subject);
}

asio::awaitable<Result<std::vector<Product>>> CtpAdapterDriver::query_product_list(
    AdapterRuntimeEntry entry, std::optional<std::vector<std::string>>) {
    return product_list(std::move(entry));
}

asio::awaitable<Result<ContractsByProduct>> CtpAdapterDriver::contract_list(
    AdapterRuntimeEntry entry, std::vector<std::string> product_ids) {
    return ctp_request_metadata<ContractsByProduct>(
        app_, timings_, std::move(entry), "contract_list", std::move(product_ids),
        &ozmira_shared::nats::metadata_contract_list_req_subject);
}

}  // namespace ozmira_halvo::infra::adapters::ctp
