// The outright operation task: one add, cancel or native amend of an outright order, already
// routed to its connection's worker, carried through the operation dispatch and logged by how it
// ended. The route recorded at admission is proven again right before the request is published.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/auth_services/session_service.hpp"

namespace ozmira_halvo::services::orders_services {

inline constexpr std::string_view kOutrightOrderServiceLog =
    "ozmira_halvo::services::orders_services::outright_order_service";

struct OutrightOperationContext {
    // None for a route without a worker (a tt connection): nothing can be sent.
    std::optional<auth_services::OrderRouteSnapshot> route;
    ozmira_shared::nats::nats_client::NatsClient client;
    std::string subject;  // broker.<adapter>.<instance>.outright-order.ops.req
};

// "IN0001.runtimeAdapterUnavailable" ("orders") at once without a route, nothing journaled or
// logged; otherwise the dispatch's answer, logged: a warning with the error and whether its
// outcome is unknown, or the subject it was published on.
boost::asio::awaitable<ozmira_shared::Result<void>> run_outright_operation(
    platform::shell::AppHandle app, ozmira_shared::nats::nats_payload::OutrightOrderRequest request,
    OutrightOperationContext context);

}  // namespace ozmira_halvo::services::orders_services
