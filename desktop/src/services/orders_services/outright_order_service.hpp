// Outright orders: the command service that routes one add, cancel or amend to its connection's
// worker, and the operation task that carries it through the operation dispatch and logs how it
// ended. The route recorded at admission is proven again after every wait and right before the
// request is published.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/metadata_dm/contract_selection_dm.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/orders_services/strategy_order_service.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::services::orders_services {

inline constexpr std::string_view kOutrightOrderServiceLog =
    "ozmira_halvo::services::orders_services::outright_order_service";

struct OutrightOperationContext {
    // None for a route without a worker (a tt connection): nothing can be sent.
    std::optional<auth_services::OrderRouteSnapshot> route;
    ozmira_shared::nats::nats_client::NatsClient client;
    std::string subject;  // broker.<adapter>.<instance>.outright-order.ops.req
    // Set for a connection whose broker knows an amended order by its original id (ctp): a cancel
    // is sent for that id.
    bool resolve_cancel_to_original = false;
};

// Arms the order's alert, then: "IN0001.runtimeAdapterUnavailable" ("orders") at once without a
// route, nothing journaled or logged; otherwise the dispatch's answer, logged: a warning with the
// error and whether its outcome is unknown, or the subject it was published on. Every failure that
// certainly sent nothing resolves the alert as a failed send; an unknown outcome leaves it
// watching.
boost::asio::awaitable<ozmira_shared::Result<void>> run_outright_operation(
    platform::shell::AppHandle app, ozmira_shared::nats::nats_payload::OutrightOrderRequest request,
    OutrightOperationContext context);

// For a cancel: when exactly one cached order has the cancel's client order id (on the request's
// connection and routing account when given) and that order has an original order id, the
// cancel names the original id instead. Anything else leaves the request as it is.
void resolve_cancel_original_order_id(
    const state::orders_state::OrderState& orders,
    ozmira_shared::nats::nats_payload::OutrightOrderRequest& request);

// The account that routes the request: an add's trader account; a cancel's from the cached order
// it names; an amend's own trader account when not blank (with a connection given, the cached
// order must exist there), else the cached order's. Blank, not found, or not the request's
// routing account: "IN0001.runtimeAdapterUnavailable" ("orders").
ozmira_shared::Result<std::string> resolve_outright_routing_account(
    const platform::shell::AppHandle& app,
    const ozmira_shared::nats::nats_payload::OutrightOrderRequest& request);

// What an outright request was admitted with, handed to the paths that leave the direct one.
struct OutrightAdmission {
    std::string routing_account;
    AccountRoute route;
    auth_services::OrderRouteSnapshot snapshot;  // `target` meaningful only with `has_worker`
    bool has_worker = false;
};

// The two paths an outright request leaves the direct path for, provided by the amendment
// workflow when it registers this state: an amend on a connection that amends by cancel and
// resubmit, and a cancel that names its connection and account, which first settles an
// amendment in progress (an answer ends the command; none sends the cancel on the direct path).
// Not registered: such an amend is refused as "OR0001.amendmentUnsupported" and a cancel goes
// straight on.
struct OutrightAmendmentPaths {
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle, ozmira_shared::nats::nats_payload::OutrightOrderRequest,
        OutrightAdmission)>
        start_amendment;
    std::function<boost::asio::awaitable<std::optional<ozmira_shared::Result<void>>>(
        platform::shell::AppHandle, ozmira_shared::nats::nats_payload::OutrightOrderRequest,
        OutrightAdmission)>
        cancel_during_amendment;
};

// The service behind the command "outright_order_ops": every check that can be made before
// anything is sent, in a fixed order; the route, session, account registry, worker and (with an
// instrument) the catalogue checked again after each wait; then the operation task. Nothing is
// journaled or sent before that hand-off.
boost::asio::awaitable<ozmira_shared::Result<void>> submit_outright_order_ops(
    platform::shell::AppHandle app, ozmira_shared::nats::nats_payload::OutrightOrderRequest request,
    std::optional<domain::metadata_dm::ContractSelection> instrument);

}  // namespace ozmira_halvo::services::orders_services
