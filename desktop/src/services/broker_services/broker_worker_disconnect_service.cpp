/*
 * Stops a connection's worker by asking it first and then retiring its process.
 * disconnect_worker_with_ack looks up the registered worker once and passes that identity to the
 * request, the log and the retirement, so all three mean the same worker. The outcome of the
 * request decides only whether a warning is logged; the caller sees the result of the retirement.
 */
#include "services/broker_services/broker_worker_disconnect_service.hpp"

#include "adapters/worker_supervisor.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/wire/ack.hpp"

namespace ozmira_halvo::services::broker_services {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {
constexpr std::string_view kBrokerWorkerDisconnectServiceLog =
    "ozmira_halvo::services::broker_services::broker_worker_disconnect_service";
// Covers the whole of request_worker_shared_disconnect, including the wait for a NATS client, not
// just the wait for the reply.
constexpr std::chrono::seconds kAcknowledgementDeadline{1};
}  // namespace

asio::awaitable<ozmira_shared::Result<void>> request_worker_shared_disconnect(
    platform::shell::AppHandle app, std::optional<AuthDisconnectRequest> target,
    std::string adapter_type, std::string connection_id) {
    // Success, not an error: with no registered worker there is nobody to ask, and the caller goes
    // on to the retirement without a warning.
    if (!target) co_return Ok;
    // The worker stops once it has answered: an exit asked for, not a worker lost.
    if (auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>())
        supervisor->expect_exit(*target);
    // A failure from here on returns with the exit already marked as expected;
    // disconnect_worker_with_ack retires the process after such a failure too.
    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());
    auto scope = ozmira_shared::nats::broker_subject_scope("broker", adapter_type, connection_id);
    if (!scope) co_return Err(std::move(scope).error());
    auto subject = ozmira_shared::nats::auth_disconnect_req_subject(*scope);
    if (!subject) co_return Err(std::move(subject).error());

    auto acknowledged =
        co_await ozmira_shared::nats::request::request_json<ozmira_shared::nats::EmptyData>(
            std::move(*client), std::move(*subject), *target, "BW0001", "BW0001");
    if (!acknowledged) co_return Err(std::move(acknowledged).error());
    log_fields(Level::Info, kBrokerWorkerDisconnectServiceLog,
               "Worker shared disconnect request acknowledged",
               {{"adapter_type", adapter_type}, {"connection_id", connection_id}});
    co_return Ok;
}

asio::awaitable<ozmira_shared::Result<void>> disconnect_worker_with_ack(
    platform::shell::AppHandle app, std::string adapter_type, std::string connection_id) {
    auto supervisor = app.state<infra::adapters::BrokerWorkerSupervisor>();
    // Read once, before the first wait. If generation 4 is found here and generation 5 starts
    // while the request is pending, the retirement is still told 4.
    const auto target = supervisor->find_worker(adapter_type, connection_id);

    // Only creates the awaitable; it starts running under the timeout below. The arguments are
    // copied because the log and the retirement need them afterwards.
    auto request = request_worker_shared_disconnect(app, target, adapter_type, connection_id);
    auto acknowledged = co_await async::timeout(kAcknowledgementDeadline, std::move(request));
    std::optional<std::string_view> failure_stage;
    // Two layers: an empty outer result means the deadline passed, while a filled one holding an
    // error means the request itself failed in time.
    if (!acknowledged) {
        failure_stage = "ack_timeout";
    } else if (!*acknowledged) {
        failure_stage = "ack_error";
    }
    if (failure_stage) {
        log_fields(Level::Warn, kBrokerWorkerDisconnectServiceLog,
                   "Worker disconnect acknowledgement unavailable; retaining owned-process cleanup",
                   {{"adapter_type", target ? target->adapter_type : adapter_type},
                    {"connection_id", target ? target->connection_id : connection_id},
                    {"worker_generation",
                     target ? std::to_string(target->worker_generation) : std::string("None")},
                    {"failure_stage", std::string(*failure_stage)}});
    }

    auto unknown =
        ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.outcomeUnknown");
    // Reached on each path, since no failure above returns early. This is the last use of the
    // arguments, so they are moved.
    co_return co_await infra::adapters::retire_worker_task(std::move(app), std::move(adapter_type),
                                                           std::move(connection_id), target,
                                                           std::move(unknown));
}

}  // namespace ozmira_halvo::services::broker_services
