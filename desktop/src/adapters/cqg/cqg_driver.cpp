/*
 * Connects, queries and disconnects CQG connections by talking to a separate worker over NATS. A
 * connect checks its input, brings the worker up, gives it the endpoint and only then sends the
 * login; the reply becomes the runtime entry that later metadata and disconnect calls take back.
 * Subjects are built from the adapter kind and connection id, so those two values tie each request
 * to its worker. The class methods only forward to coroutines in the unnamed namespace, and a
 * failing step ends the operation with an error result.
 */
#include "adapters/cqg/cqg_driver.hpp"

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/worker_readiness.hpp"
#include "adapters/worker_requests.hpp"
#include "adapters/worker_supervisor.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"
#include "ozmira_shared/nats/nats_payload/login_success.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::infra::adapters::cqg {

namespace asio = boost::asio;
namespace payload = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::TessaroKind;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;
using platform::shell::AppHandle;

namespace {

constexpr std::string_view kCqgDriverLog = "ozmira_halvo::infra::adapters::cqg::cqg_driver";

// Shared by the readiness probe and the endpoint update, so both waits on the worker work with the
// same codes and message.
const ReadinessCodes kCqgReadiness{"MD0001", "MD0002", "MD0001",
                                   "CQG adapter service is not ready yet. Please retry."};

// Returned by connect, disconnect and the metadata requests when the driver holds no application
// handle; each checks before its first use of the handle.
ApiError missing_app_context() {
    return api_error_from_code("KQ0010")
        .with_message("CQG adapter driver is missing the application context")
        .with_key("KQ0010.missingAppContext");
}

// Returns an owned string, so the result does not depend on the lifetime of the text passed in.
std::string blank_trimmed(std::string_view text) {
    return std::string(ozmira_shared::utils::white_space::trim_white_space(text));
}

// Starts the worker if needed, waits until it answers, then hands it the WebAPI endpoint as both
// of its endpoints, through the same retrying request.
asio::awaitable<Result<void>> cqg_await_worker_ready(AppHandle app, BrokerConnectionRecord record,
                                                     payload::NetworkEndpoint endpoint,
                                                     WorkerStartTiming timing) {
    // The order matters: the worker must be running before it can answer the probe, and must
    // answer before it is sent its endpoints. Each step returns its error at once, so nothing
    // later is sent to a worker that failed an earlier one.
    auto start = ensure_worker_task(app, std::string(tessaro_kind_name(record.adapter_kind)),
                                    record.connection_id, api_error_from_code("KQ0010"));
    auto started = co_await std::move(start);
    if (!started) co_return Err(std::move(started).error());

    auto ready_subject = connection_subject(record.adapter_kind, record.connection_id,
                                            &ozmira_shared::nats::sys_ready_req_subject);
    if (!ready_subject) co_return Err(std::move(ready_subject).error());
    auto probe = await_tessaro_ready(app, std::move(*ready_subject), kCqgReadiness, timing.probe);
    auto ready = co_await std::move(probe);
    if (!ready) co_return Err(std::move(ready).error());

    auto endpoints_subject = connection_subject(record.adapter_kind, record.connection_id,
                                                &ozmira_shared::nats::config_endpoints_upd_subject);
    if (!endpoints_subject) co_return Err(std::move(endpoints_subject).error());
    const payload::BrokerEndpointsUpdate update{endpoint, endpoint};
    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    // Written out once, before the retrying request, which takes the finished text rather than the
    // update itself.
    auto body = ozmira_shared::codec::write_text(update).value();
    auto acknowledged =
        await_worker_acknowledgement(std::move(manager), std::move(*endpoints_subject),
                                     std::move(body), kCqgReadiness, timing.endpoints);
    co_return co_await std::move(acknowledged);
}

// Input is checked before the application handle, and both before the worker is touched, so a
// record with a blank password yields KQ0014 even on a driver without a handle and starts no
// process. The entry exists only after a successful login reply.
asio::awaitable<Result<AdapterRuntimeEntry>> cqg_connect(std::optional<AppHandle> app,
                                                         BrokerConnectionRecord record,
                                                         BrokerLoginCredentials credentials,
                                                         WorkerStartTiming worker_start) {
    log_fields(Level::Info, kCqgDriverLog, "CQG driver connect start",
               {{"connection_id", record.connection_id}, {"username", credentials.username}});
    // Trimming serves only this check. A user name of three spaces is refused, while " ann "
    // passes and is sent to the worker with its spaces.
    if (blank_trimmed(credentials.username).empty() ||
        blank_trimmed(credentials.password).empty()) {
        co_return Err(
            api_error_from_code("KQ0014")
                .with_message("Broker username and password are required for broker connect")
                .with_key("KQ0014.credentialsRequiredForConnect"));
    }
    // Unlike the credentials, the host is used in its trimmed form: " gateway " with port 443 goes
    // on as "gateway" and 443. A missing endpoint gives an empty host here, which keeps the
    // pointer-like access below the first test.
    const auto host = record.api_endpoint ? blank_trimmed(record.api_endpoint->ip) : std::string();
    if (!record.api_endpoint || host.empty() || record.api_endpoint->port == 0) {
        co_return Err(api_error_from_code("KQ0016")
                          .with_message("CQG WebAPI host and port are required for broker connect")
                          .with_key("KQ0016.hostPortRequiredForConnect"));
    }
    if (!app) co_return Err(missing_app_context());
    const auto endpoint = payload::NetworkEndpoint::make(host, record.api_endpoint->port);
    log_fields(Level::Info, kCqgDriverLog, "CQG driver ensuring worker",
               {{"connection_id", record.connection_id},
                {"endpoint_host", endpoint.ip},
                {"endpoint_port", std::to_string(endpoint.port)}});

    // Success means the worker has acknowledged its endpoint, which has to come before the login
    // request below.
    auto ready = co_await cqg_await_worker_ready(*app, record, endpoint, worker_start);
    if (!ready) co_return Err(std::move(ready).error());
    log_fields(Level::Info, kCqgDriverLog, "CQG worker ready; dispatching login request",
               {{"connection_id", record.connection_id}});

    auto manager = app->state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());
    auto subject = connection_subject(record.adapter_kind, record.connection_id,
                                      &ozmira_shared::nats::auth_login_req_subject);
    if (!subject) co_return Err(std::move(subject).error());

    payload::AuthLoginMeta meta;
    // Every environment other than demo is sent as "production", so a value added to the enum
    // would be too unless it is handled here.
    meta.app_env =
        record.environment == domain::general_dm::AppEnvironment::demo ? "demo" : "production";
    const payload::AuthLoginRequest login{credentials.username, credentials.password,
                                          std::move(meta)};
    // Lives in this coroutine's frame with the login it sends, so both stay valid while the reply
    // is awaited.
    auto reply = co_await ozmira_shared::nats::request::request_json<payload::LoginSuccess>(
        std::move(*client), std::move(*subject), login, "AU0106", "AU0108");
    if (!reply) co_return Err(std::move(reply).error());

    // A round trip of 42 is logged as "Some(42)", and a reply without one as "None".
    log_fields(Level::Info, kCqgDriverLog, "CQG driver login ack received",
               {{"connection_id", record.connection_id},
                {"ws_rtt_ms",
                 reply->ws_rtt_ms ? "Some(" + std::to_string(*reply->ws_rtt_ms) + ")" : "None"}});
    log_fields(Level::Info, kCqgDriverLog, "CQG driver received login success ack",
               {{"connection_id", record.connection_id}});
    // The broker token stays with the worker.
    co_return AdapterRuntimeEntry{
        reply->ws_rtt_ms, record.connection_id,
        reply->user_details ? reply->user_details->trader_accs : std::vector<std::string>{},
        TessaroKind::cqg};
}

asio::awaitable<Result<void>> cqg_disconnect(std::optional<AppHandle> app,
                                             AdapterRuntimeEntry entry) {
    if (!app) co_return Err(missing_app_context());
    // The request and the worker's retirement belong to the shared step, which must have been
    // registered before a disconnect is run. The entry supplies the kind and id that name the
    // worker.
    auto disconnect = app->state<AdapterWorkflowSteps>()->disconnect_worker_with_ack(
        *app, std::string(tessaro_kind_name(entry.adapter_kind)), entry.connection_id);
    co_return co_await std::move(disconnect);
}

// One metadata request of the entry's connection; `codes` are the request's and the reply's.
template <class T>
asio::awaitable<Result<T>> cqg_metadata(std::optional<AppHandle> app, AdapterRuntimeEntry entry,
                                        std::string data_type,
                                        std::optional<std::vector<std::string>> list,
                                        SubjectBuilder build, std::string request_code,
                                        std::string reply_code) {
    // T decides how the reply is decoded, and must fit the data type and subject that the caller
    // passes along with it.
    if (!app) co_return Err(missing_app_context());
    auto manager = app->state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());
    auto subject = connection_subject(entry.adapter_kind, entry.connection_id, build);
    if (!subject) co_return Err(std::move(subject).error());
    // The optional list travels as a single text, made by metadata_query_text.
    const payload::GetMetaDataRequest request{std::move(data_type), metadata_query_text(list), ""};
    co_return co_await ozmira_shared::nats::request::request_json<T>(
        std::move(*client), std::move(*subject), request, std::move(request_code),
        std::move(reply_code));
}

}  // namespace

// Not a coroutine itself: it copies the handle and the timing into the frame of cqg_connect, so
// the operation does not read the driver while it runs. Nothing starts until the returned
// awaitable is awaited.
asio::awaitable<Result<AdapterRuntimeEntry>> CqgAdapterDriver::connect(
    BrokerConnectionRecord record, BrokerLoginCredentials credentials) {
    return cqg_connect(app_, std::move(record), std::move(credentials), worker_start_);
}

asio::awaitable<Result<void>> CqgAdapterDriver::disconnect(AdapterRuntimeEntry entry) {
    return cqg_disconnect(app_, std::move(entry));
}

asio::awaitable<Result<std::vector<Product>>> CqgAdapterDriver::product_list(
    AdapterRuntimeEntry entry) {
    // An absent list asks for all products, through the same subject and codes as a restricted
    // query.
    return query_product_list(std::move(entry), std::nullopt);
}

asio::awaitable<Result<std::vector<Product>>> CqgAdapterDriver::query_product_list(
    AdapterRuntimeEntry entry, std::optional<std::vector<std::string>> roots) {
    return cqg_metadata<std::vector<Product>>(
        app_, std::move(entry), "product_list", std::move(roots),
        &ozmira_shared::nats::metadata_product_list_req_subject, "MD2110", "MD2113");
}

asio::awaitable<Result<ContractsByProduct>> CqgAdapterDriver::contract_list(
    AdapterRuntimeEntry entry, std::vector<std::string> product_ids) {
    // The ids always arrive as a present list, even when the vector is empty, whereas a product
    // query can pass no list at all.
    return cqg_metadata<ContractsByProduct>(
        app_, std::move(entry), "contract_list", std::move(product_ids),
        &ozmira_shared::nats::metadata_contract_list_req_subject, "MD2114", "MD2116");
}

}  // namespace ozmira_halvo::infra::adapters::cqg
