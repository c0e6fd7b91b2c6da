// What happens when the worker of a connected broker connection reports its broker connection
// lost (a "disconnected" or "failed" status from the connection's current worker, or the end of
// its status stream): under the route fence, and only while the session that connected it, its
// adapter revision and its record's kind still hold, the connection's trading state is cleared and
// its record marked failed and disabled; then the front end and the other services are told (the
// positions removed, the market-data providers and coordinators refreshed, and
// "adapter-management-changed").
//
// Statuses from another worker (an older generation, another connection or kind, generation 0)
// and any other status change nothing. Nothing is reported to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "dtos/events_dtos/trade_events_dto.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::infra::adapters {
class BrokerWorkerSupervisor;
}

namespace ozmira_halvo::services::broker_services {

using dtos::events_dtos::TraderPositionBatch;
using ozmira_shared::nats::nats_payload::AuthDisconnectRequest;
using ozmira_shared::nats::nats_payload::TraderAccountPosition;
using ozmira_shared::nats::nats_payload::WorkerConnectionStatus;

// What other areas clear or refresh for a lost connection. Their areas fill these in (managed
// state); a member left empty is skipped.
struct WorkerConnectionLossSubscribers {
    // Under the route fence, the last step of the connection's retirement: its market-data
    // provider routes.
    std::function<void(const std::string&)> retire_market_data_provider;
    // After the fence: the operation journal learns that the worker's route ended.
    std::function<void(const std::string& owner_profile, const AuthDisconnectRequest& route)>
        observe_route_ended;
    std::function<void()> publish_market_data_providers;
    // Wake the price and the depth coordinator for a reconcile pass; false when one is gone.
    std::function<bool()> reconcile_price_data;
    std::function<bool()> reconcile_depth_data;
};

// The connection a follow-up task watches, as it was when it connected.
struct WorkerConnectionContext {
    std::string connection_id;
    domain::broker_connection_dm::TessaroKind adapter_kind =
        domain::broker_connection_dm::TessaroKind::vkm;
    std::string session_identity;
    std::uint64_t adapter_revision = 0;
    // The text the connection's record shows as its last error.
    std::string last_error;
};

void handle_worker_connection_loss(const WorkerConnectionContext& context,
                                   const platform::shell::AppHandle& app,
                                   const WorkerConnectionStatus& event);

// A worker that died (its process ended by itself, as the supervisor's exit watch reports it): the
// loss handling above with the status failed, for a connected connection whose record has the
// worker's kind, in the context the connection stands in now (the signed-in session and its
// current adapter revision); the record's last error names the exit. A connection that is not
// connected (one still connecting, whose own workflow reports the failure) and a program with
// nobody signed in change nothing.
void handle_worker_exit(const platform::shell::AppHandle& app, const AuthDisconnectRequest& route,
                        std::string_view exit_status);

// The program's local message server ended by itself: every connection that is connected and
// served by a registered worker has lost its way to that worker (its event listeners were on the
// ended server), so each is handled as `handle_worker_exit` handles a dead worker's, the record's
// last error naming the server's end. The workers themselves are left running: they reconnect to
// the server once it is started again.
void handle_message_server_loss(const platform::shell::AppHandle& app,
                                std::string_view exit_status);

// Makes `handle_worker_exit` the supervisor's exit handler. The handler holds the application
// weakly: the supervisor is part of it.
void watch_worker_exits(const platform::shell::AppHandle& app,
                        infra::adapters::BrokerWorkerSupervisor& supervisor);

}  // namespace ozmira_halvo::services::broker_services
