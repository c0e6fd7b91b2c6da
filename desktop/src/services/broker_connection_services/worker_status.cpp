#include "services/broker_connection_services/worker_status.hpp"

#include <optional>
#include <utility>

#include "adapters/worker_supervisor.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsConnectionManager;

namespace {

ozmira_shared::error::ApiError native_error(std::string_view key) {
    return ozmira_shared::error::api_error_from_code("CT0001").with_key(std::string(key));
}

}  // namespace

namespace {

// What a subscription or its flush that fails is, by the worker's kind.
struct StatusSubscribeErrors {
    ozmira_shared::error::ApiError timed_out;
    ozmira_shared::error::ApiError refused;
};

StatusSubscribeErrors status_subscribe_errors(TessaroKind kind) {
    if (kind == TessaroKind::ctp)
        return {native_error("CT0001.nativeTimeout"), native_error("CT0001.nativeFailure")};
    const auto unavailable = ozmira_shared::error::api_error_from_code("IN0001").with_key(
        std::string(domain::broker_connection_dm::connection_lost_key(kind)));
    return {unavailable, unavailable};
}

asio::awaitable<Result<NatsSubscription>> subscribe_status_of(platform::shell::AppHandle app,
                                                              TessaroKind kind,
                                                              std::string connection_id,
                                                              std::chrono::milliseconds deadline) {
    const auto errors = status_subscribe_errors(kind);
    auto manager = app.state<NatsConnectionManager>();
    auto connecting = manager->client();
    auto client = co_await std::move(connecting);
    if (!client) co_return Err(std::move(client).error());
    auto scope = ozmira_shared::nats::broker_subject_scope(
        "broker", domain::broker_connection_dm::tessaro_kind_name(kind), connection_id);
    if (!scope) co_return Err(std::move(scope).error());
    auto subject = ozmira_shared::nats::sys_conn_evt_subject(*scope);
    if (!subject) co_return Err(std::move(subject).error());

    // The client's subscribe and flush block their thread: both run on the blocking pool, each
    // bounded by the deadline (a job that outlives it is left to end by itself).
    auto subscribe = [client = *client, subject = *subject] { return client.subscribe(subject); };
    auto subscribe_job = async::spawn_blocking(std::move(subscribe));
    auto subscribing = async::timeout(deadline, std::move(subscribe_job));
    auto subscribed = co_await std::move(subscribing);
    if (!subscribed) co_return Err(errors.timed_out);
    auto joined = std::move(*subscribed);
    if (!joined || !*joined) co_return Err(errors.refused);
    auto subscription = std::move(**joined);

    auto flush = [client = *client, deadline] { return client.flush(deadline); };
    auto flush_job = async::spawn_blocking(std::move(flush));
    auto flushing = async::timeout(deadline, std::move(flush_job));
    auto flushed = co_await std::move(flushing);
    if (!flushed) co_return Err(errors.timed_out);
    auto confirmed = std::move(*flushed);
    if (!confirmed) co_return Err(errors.refused);
    if (!*confirmed) {
        // The client's own wait ran out ("Timeout") before ours did.
        const bool timed_out = confirmed->error().text == "Timeout";
        co_return Err(timed_out ? errors.timed_out : errors.refused);
    }
    co_return std::move(subscription);
}

}  // namespace

asio::awaitable<Result<NatsSubscription>> subscribe_ctp_connection_status(
    platform::shell::AppHandle app, std::string connection_id, std::chrono::milliseconds deadline) {
    auto subscribing =
        subscribe_status_of(std::move(app), TessaroKind::ctp, std::move(connection_id), deadline);
    co_return co_await std::move(subscribing);
}

bool follows_worker_status(TessaroKind kind) {
    return kind == TessaroKind::ctp || kind == TessaroKind::cqg;
}

asio::awaitable<Result<NatsSubscription>> subscribe_worker_connection_status(
    platform::shell::AppHandle app, std::string adapter_kind, std::string connection_id,
    std::chrono::milliseconds deadline) {
    const auto kind = domain::broker_connection_dm::tessaro_kind_from_name(adapter_kind);
    if (!kind || !follows_worker_status(*kind))
        co_return Err(domain::config_dm::adapter_management_error("invalidConfiguration"));
    auto subscribing =
        subscribe_status_of(std::move(app), *kind, std::move(connection_id), deadline);
    co_return co_await std::move(subscribing);
}

asio::awaitable<void> connect_followup_task(platform::shell::AppHandle app,
                                            broker_services::WorkerConnectionContext context,
                                            NatsSubscription subscription) {
    for (;;) {
        auto receiving = subscription.next();
        auto message = co_await std::move(receiving);
        if (!message) break;
        auto status = ozmira_shared::codec::read_text<np::WorkerConnectionStatus>(message->payload);
        if (!status) continue;
        broker_services::handle_worker_connection_loss(context, app, *status);
    }
    const auto worker = app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker(
        context.adapter_kind, context.connection_id);
    if (!worker) co_return;
    broker_services::handle_worker_connection_loss(
        context, app, np::WorkerConnectionStatus{*worker, np::ConnectionStatus::failed});
}

asio::awaitable<Result<NatsSubscription>> prepare_worker_status_listener(
    platform::shell::AppHandle app, const broker_services::WorkerConnectionContext& context,
    std::chrono::milliseconds deadline) {
    auto subscribing = subscribe_worker_connection_status(
        std::move(app),
        std::string(domain::broker_connection_dm::tessaro_kind_name(context.adapter_kind)),
        context.connection_id, deadline);
    co_return co_await std::move(subscribing);
}

void start_connect_followup_task(const platform::shell::AppHandle& app,
                                 broker_services::WorkerConnectionContext context,
                                 NatsSubscription subscription) {
    const auto id = context.connection_id;
    auto task = app.runtime().spawn(
        connect_followup_task(app, std::move(context), std::move(subscription)));
    app.state<state::broker_connection_state::BrokerConnectionState>()->register_listeners(
        id, std::move(task));
}

}  // namespace ozmira_halvo::services::broker_connection_services
