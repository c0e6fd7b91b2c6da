// The connection-status stream of a driver connection's worker (CQG, CTP), which the connect
// subscribes to before it asks the driver to connect (so that no status the login causes is
// missed), and the follow-up task that reads it for as long as the connection's listeners run:
// each status goes to the connection-loss handling, which acts only on the connection's current
// worker; when the stream ends while a worker still runs, that worker counts as failed. A VKM
// connection's session listener follows the same statuses itself.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/broker_services/worker_connection_loss.hpp"

namespace ozmira_halvo::services::broker_connection_services {

using ozmira_shared::nats::nats_client::NatsSubscription;

// How long the subscription and the flush that confirms it may each take.
inline constexpr std::chrono::seconds kWorkerStatusSubscribeDeadline{5};

// The worker's "sys.conn.evt" of a connection of kind "ctp" ("broker.ctp.<id>.sys.conn.evt"),
// subscribed and flushed, each within `deadline`: the shared client's or the subject's error as
// it is; past a deadline "CT0001.nativeTimeout"; a subscribe or flush the client refuses
// "CT0001.nativeFailure" (the client's own words are not kept).
boost::asio::awaitable<ozmira_shared::Result<NatsSubscription>> subscribe_ctp_connection_status(
    platform::shell::AppHandle app, std::string connection_id,
    std::chrono::milliseconds deadline = kWorkerStatusSubscribeDeadline);

// The status subscription of a worker by its kind's name: "ctp" as above; "cqg" the same on
// "broker.cqg.<id>.sys.conn.evt", a wait that runs out or a refusal being
// "IN0001.runtimeAdapterUnavailable"; any other name is "AM0001.invalidConfiguration" (a VKM
// connection's session listener holds its statuses).
boost::asio::awaitable<ozmira_shared::Result<NatsSubscription>> subscribe_worker_connection_status(
    platform::shell::AppHandle app, std::string adapter_kind, std::string connection_id,
    std::chrono::milliseconds deadline = kWorkerStatusSubscribeDeadline);

// Whether a connect of the kind follows its worker's statuses with `connect_followup_task`: every
// kind the driver branch connects through a worker (CQG, CTP).
bool follows_worker_status(domain::broker_connection_dm::TessaroKind kind);

// Reads `subscription` until it ends: every status that decodes goes to the connection-loss
// handling of `context` (one that does not decode is skipped, silently); at the end, when the
// supervisor still lists a worker of the connection's kind, one "failed" status of that worker.
boost::asio::awaitable<void> connect_followup_task(platform::shell::AppHandle app,
                                                   broker_services::WorkerConnectionContext context,
                                                   NatsSubscription subscription);

// A driver connect's status listener, made before its driver connects so that no status the login
// causes is missed: the subscription (its errors end the connect), held until the follow-up starts.
boost::asio::awaitable<ozmira_shared::Result<NatsSubscription>> prepare_worker_status_listener(
    platform::shell::AppHandle app, const broker_services::WorkerConnectionContext& context,
    std::chrono::milliseconds deadline = kWorkerStatusSubscribeDeadline);

// `connect_followup_task` started on the subscription and registered among the connection's
// listeners, so that the connection's listener tear-down ends it. Started once the driver's
// connect has returned (whatever it returned): that connect stops the listeners an earlier
// connect left, and must not take this one for one of them.
void start_connect_followup_task(const platform::shell::AppHandle& app,
                                 broker_services::WorkerConnectionContext context,
                                 NatsSubscription subscription);

}  // namespace ozmira_halvo::services::broker_connection_services
