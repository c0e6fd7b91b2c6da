// Outright orders: the command service and the operation task.
#include "services/orders_services/outright_order_service.hpp"

#include "adapters/worker_supervisor.hpp"
#include "domain/metadata_dm/contract_selection_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/order_operation_dispatch.hpp"
#include "services/trading_account_services/order_routing.hpp"
#include "state/auth_state/session_checks.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::orders_services {

namespace orders = ozmira_shared::domain::orders;
namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::utils::white_space::trim_white_space;

namespace {

// The one answer for an unknown order, a conflicting account, a changed route and a missing
// worker, so callers cannot tell these cases apart by the error.
ozmira_shared::error::ApiError outright_route_unavailable() {
    return metadata_services::runtime_adapter_unavailable_error(
        metadata_services::AdapterCapability::orders);
}

// The session key and the catalogue's revision, as a change of either makes a resolved
// instrument stale.
Result<std::pair<std::string, std::uint64_t>> session_key_and_catalogue_revision(
    const platform::shell::AppHandle& app) {
    // Both values come from one handle, so they describe the session at a single moment.
    auto handle = state::auth_state::session_state_handle(app);
    if (!handle) return Err(std::move(handle).error());
    return std::pair{std::move(handle->session_key), handle->catalog_revision};
}

}  // namespace

// Points a cancel at the order's original id when the order book knows one. Other actions, unknown
// orders and orders without an original id leave the request as it is.
void resolve_cancel_original_order_id(const state::orders_state::OrderState& orders,
                                      np::OutrightOrderRequest& request) {
    auto* cancel = std::get_if<np::CancelOutrightOrder>(&request.action);
    if (!cancel) return;
    auto found = orders.find_by_client_order_id(cancel->client_order_id, request.connection_id,
                                                request.routing_account);
    if (found && found->order.original_order_id)
        cancel->client_order_id = *found->order.original_order_id;
}

// Finds the account an order belongs to. A new order names it, a cancel takes it from the cached
// order, and an amendment uses its own account or, if that is blank, the cached order's.
Result<std::string> resolve_outright_routing_account(const platform::shell::AppHandle& app,
                                                     const np::OutrightOrderRequest& request) {
    std::string account;
    // No value means the order is not in the book. A known order without an account gives an empty
    // text, which the blank check at the end refuses.
    auto cached_account =
        [&](const std::string& client_order_id,
            const std::optional<std::string>& routing) -> std::optional<std::string> {
        auto orders = app.state<state::orders_state::OrderState>();
        auto found =
            orders->find_by_client_order_id(client_order_id, request.connection_id, routing);
        if (!found) return std::nullopt;
        return found->order.trader_account.value_or("");
    };
    if (const auto* add = std::get_if<np::NewOutrightOrder>(&request.action)) {
        account = add->trader_account;
    } else if (const auto* cancel = std::get_if<np::CancelOutrightOrder>(&request.action)) {
        auto found = cached_account(cancel->client_order_id, request.routing_account);
        if (!found) return Err(outright_route_unavailable());
        account = std::move(*found);
    } else {
        const auto& amend = std::get<np::AmendOutrightOrder>(request.action);
        if (!trim_white_space(amend.trader_account).empty()) {
            // When the request names a connection, the amended order must be cached there under
            // the named account. Without a connection the name is taken as given, with no lookup.
            if (request.connection_id &&
                !cached_account(amend.client_order_id, amend.trader_account))
                return Err(outright_route_unavailable());
            account = amend.trader_account;
        } else {
            auto found = cached_account(amend.client_order_id, request.routing_account);
            if (!found) return Err(outright_route_unavailable());
            account = std::move(*found);
        }
    }
    // An account named by the request must match exactly: "A1" against "A2" is refused, and so is
    // " A1" against "A1", since trimming is used only to detect a blank.
    if (trim_white_space(account).empty() ||
        (request.routing_account && *request.routing_account != account))
        return Err(outright_route_unavailable());
    return account;
}

// Sends one operation and waits for its answer, with an optional alert armed around it. The
// parameters are taken by value so that they live in the coroutine across its waits.
boost::asio::awaitable<Result<void>> run_outright_operation(platform::shell::AppHandle app,
                                                            np::OutrightOrderRequest request,
                                                            OutrightOperationContext context) {
    // Armed from the request as the caller wrote it, before a cancel's id is replaced. From here
    // on, an exit that knows nothing was placed must resolve the alert.
    const auto alert_id = arm_order_alert(app, request);
    // Taken before the rewrite, because the cancel may be about to change its id. The final scope
    // holds the ids of the rewritten request followed by these, so the operation is tied to the
    // order under both names.
    auto first_ids = orders::outright_operation_scope(request).order_ids;
    if (context.resolve_cancel_to_original)
        resolve_cancel_original_order_id(*app.state<state::orders_state::OrderState>(), request);
    auto scope = orders::outright_operation_scope(request);
    scope.order_ids.insert(scope.order_ids.end(), first_ids.begin(), first_ids.end());
    if (!context.route) {
        // Nothing can be sent without a worker: the alert would only fire for an order that
        // never existed.
        if (alert_id) resolve_alert_send_failed(app, *alert_id);
        co_return Err(outright_route_unavailable());
    }
    const auto route = *context.route;
    np::TargetedOutrightOrderRequest targeted{route.target, std::move(request)};
    // The callback captures copies of app and route, so it does not depend on this function's
    // locals when the dispatch asks for the session's worker.
    DispatchContext dispatch{
        std::move(context.client),
        [app, route] { return auth_services::session_worker_for_order(app, route); },
        {}};
    auto answered = execute_order_operation(app, std::move(targeted), std::move(scope),
                                            route.target, context.subject, std::move(dispatch));
    auto result = co_await std::move(answered);
    if (result) {
        lib::logging::log_fields(
            lib::logging::Level::Info, kOutrightOrderServiceLog,
            "Published outright order operation to NATS subject: " + context.subject, {});
    } else {
        const auto& error = result.error();
        const bool unknown = orders::has_unknown_outcome(error);
        lib::logging::log_fields(lib::logging::Level::Warn, kOutrightOrderServiceLog,
                                 "Order acknowledgement did not confirm success",
                                 {{"stage", "outright_order_ack"},
                                  {"subject", context.subject},
                                  {"watch_id", alert_id.value_or("None")},
                                  {"deadline_seconds", "30"},
                                  {"error_key", error.error_key.value_or("None")},
                                  {"outcome_unknown", unknown ? "true" : "false"}});
        // With an unknown outcome the order may still exist, so its alert stays armed; only a
        // definite failure resolves it.
        if (alert_id && !unknown) resolve_alert_send_failed(app, *alert_id);
    }
    co_return result;
}

// Admits an order in stages: find the account and route, record a snapshot of them, then do the
// waits and check the route again before sending. Each wait lets other work change the session,
// route or catalogue, so a value read before one cannot be relied on after it without a new check.
boost::asio::awaitable<Result<void>> submit_outright_order_ops(
    platform::shell::AppHandle app, np::OutrightOrderRequest request,
    std::optional<domain::metadata_dm::ContractSelection> instrument) {
    // The guard belongs to the child orders the amendment workflow sends itself.
    if (request.amendment) co_return Err(orders::order_error("amendmentInvalid"));
    auto account = resolve_outright_routing_account(app, request);
    if (!account) co_return Err(std::move(account).error());
    auto route = trading_account_services::resolve_order_account(
        *app.state<state::trading_account_state::TradingAccountState>(), *account,
        request.connection_id);
    if (!route) co_return Err(std::move(route).error());

    // has_worker starts false and turns true only once a running worker has been found below.
    OutrightAdmission admission{*account, *route, {}, false};
    auto paths = app.try_state<OutrightAmendmentPaths>();
    // Amendments split by adapter kind: tt refuses them, ctp hands them to the amendment workflow,
    // and any other kind continues on the direct path. The workflow receives an admission holding
    // just the account and route, as the snapshot is still empty here.
    if (std::holds_alternative<np::AmendOutrightOrder>(request.action)) {
        if (route->adapter_kind == TessaroKind::tt)
            co_return Err(orders::order_error("amendmentUnsupported"));
        if (route->adapter_kind == TessaroKind::ctp) {
            if (!paths || !paths->start_amendment)
                co_return Err(orders::order_error("amendmentUnsupported"));
            // Named before it is awaited: g++ 12 can destroy a co_await operand's temporaries
            // twice.
            auto amending = paths->start_amendment(app, std::move(request), std::move(admission));
            co_return co_await std::move(amending);
        }
    }

    // The connection and kind are set before the lease call, which is handed the snapshot.
    admission.snapshot.connection_id = route->connection_id;
    admission.snapshot.adapter_kind = route->adapter_kind;
    if (auto lease = auth_services::take_order_route_lease(app, admission.snapshot); !lease)
        co_return Err(std::move(lease).error());
    // The tt kind gets no worker lookup, so has_worker stays false and the operation later ends as
    // route unavailable. For other kinds a generation of 0 counts as having no worker.
    if (route->adapter_kind != TessaroKind::tt) {
        auto worker = app.state<infra::adapters::BrokerWorkerSupervisor>()->find_worker(
            route->adapter_kind, route->connection_id);
        if (!worker || worker->worker_generation == 0) co_return Err(outright_route_unavailable());
        admission.snapshot.target = *worker;
        admission.has_worker = true;
    }
    admission.snapshot.account_revision =
        app.state<state::trading_account_state::TradingAccountState>()->trading_account_get();
    // On success the value held here is the session key, which goes into the snapshot; otherwise
    // its error is returned.
    auto key =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!key) co_return Err(std::move(key).error());
    admission.snapshot.session_key = std::move(*key);

    // Asked only when the cancel names both connection and account. An engaged answer settles the
    // cancel; an empty one lets it continue below, which is why request and admission are passed
    // without being moved.
    if (std::holds_alternative<np::CancelOutrightOrder>(request.action) && request.connection_id &&
        request.routing_account && paths && paths->cancel_during_amendment) {
        auto checking = paths->cancel_during_amendment(app, request, admission);
        auto settled = co_await std::move(checking);
        if (settled) co_return std::move(*settled);
    }

    // The direct path.
    auto current = recheck_outright_order_route(app, admission.snapshot, admission.has_worker,
                                                admission.routing_account, request.connection_id);
    if (!current) co_return Err(std::move(current).error());
    // Compares with the route found at the start, so a change during the cancel check above stops
    // the order instead of sending it elsewhere.
    if (*current != admission.route ||
        (request.connection_id && *request.connection_id != current->connection_id))
        co_return Err(outright_route_unavailable());
    // The worker checks both against the session it serves (CTP refuses a request that names
    // neither), so they go as resolved: a cancel's operation is also keyed by its routing account,
    // and without one it would name an empty account, which no identity admits.
    request.connection_id = current->connection_id;
    request.routing_account = admission.routing_account;
    auto subject = order_route_subject(*current, "outright-order");
    if (!subject) co_return Err(std::move(subject).error());

    std::optional<std::pair<std::string, std::uint64_t>> catalogue_pair;
    if (instrument) {
        // Read before the catalogue is requested. A change while the request is under way then
        // shows up in the comparison after the waits; reading it afterwards would miss that
        // change.
        auto pair = session_key_and_catalogue_revision(app);
        if (!pair) co_return Err(std::move(pair).error());
        catalogue_pair = std::move(*pair);
        auto catalog = co_await metadata_services::request_reply_with_session(app);
        if (!catalog) co_return Err(std::move(catalog).error());
        // The selection is resolved for the current route's adapter kind, as the names written
        // into the order below are that adapter's own.
        auto source = domain::metadata_dm::resolve_contract_selection(
            catalog->contracts, catalog->sources, *instrument,
            domain::broker_connection_dm::tessaro_kind_name(current->adapter_kind));
        if (!source) co_return Err(std::move(source).error());
        auto* add = std::get_if<np::NewOutrightOrder>(&request.action);
        // An instrument fits only a new order; a cancel or amendment that carries one is refused.
        if (!add) co_return Err(domain::metadata_dm::product_catalog_error("invalidRequest"));
        add->exchange_name = source->adapter_exchange_name;
        add->contract_name = source->product_name;
        add->contract_date = source->term;
    }

    // The client is fetched before the last checks because getting it can wait. Nothing after
    // those checks suspends until the operation itself is started.
    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());

    // After the waits: the same route, the same scope, the same catalogue.
    auto again = recheck_outright_order_route(app, admission.snapshot, admission.has_worker,
                                              admission.routing_account, request.connection_id);
    if (!again) co_return Err(std::move(again).error());
    // Must equal the route that the subject and the instrument were resolved for.
    if (*again != *current) co_return Err(outright_route_unavailable());
    auto subject_again = order_route_subject(*again, "outright-order");
    if (!subject_again) co_return Err(std::move(subject_again).error());
    if (catalogue_pair) {
        // A session that can no longer be read counts as stale, just like a new key or revision.
        // Orders without an instrument skip this comparison.
        auto pair = session_key_and_catalogue_revision(app);
        if (!pair || *pair != *catalogue_pair)
            co_return Err(domain::metadata_dm::product_catalog_error("staleEdit"));
    }

    // Without a worker the route is left empty, which makes the operation refuse to send. The last
    // flag lets cancels be rewritten to the original id for ctp only.
    OutrightOperationContext context{
        admission.has_worker ? std::optional(admission.snapshot) : std::nullopt, std::move(*client),
        std::move(*subject_again), current->adapter_kind == TessaroKind::ctp};
    auto running = run_outright_operation(app, std::move(request), std::move(context));
    co_return co_await std::move(running);
}

}  // namespace ozmira_halvo::services::orders_services
