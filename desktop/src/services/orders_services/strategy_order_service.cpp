// Strategy order operations: routing, the re-check after the wait, the hand-off to the dispatch.
#include "services/orders_services/strategy_order_service.hpp"

#include <algorithm>

#include "adapters/worker_supervisor.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/order_operation_dispatch.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/trading_account_services/order_routing.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::orders_services {

using ozmira_shared::Err;
using ozmira_shared::Result;
namespace np = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;

namespace {

// The one refusal for an unknown order, a changed account revision, session or subject, and a
// missing worker: the caller cannot tell from it which check stopped the operation.
ozmira_shared::error::ApiError strategy_route_unavailable() {
    return metadata_services::runtime_adapter_unavailable_error(
        metadata_services::AdapterCapability::orders);
}

Result<std::string> strategy_subject(const AccountRoute& route) {
    return order_route_subject(route, "strategy-order");
}

// The route and subject of the accounts, as steps of one look-up.
Result<std::pair<AccountRoute, std::string>> strategy_route_and_subject(
    const platform::shell::AppHandle& app, const std::vector<std::string>& accounts,
    const std::optional<std::string>& connection_id) {
    // The accounts are resolved first because the subject is built from the route's adapter kind
    // and connection id. An error of either step is passed on as it is.
    auto route = trading_account_services::resolve_order_account_checked(
        *app.state<state::trading_account_state::TradingAccountState>(), accounts, connection_id);
    if (!route) return Err(std::move(route).error());
    auto subject = strategy_subject(*route);
    if (!subject) return Err(std::move(subject).error());
    return std::pair{std::move(*route), std::move(*subject)};
}

}  // namespace

// The scope is built before the text, and its parts are read back from it, so a connection id it
// refuses never reaches a subject.
Result<std::string> order_route_subject(const AccountRoute& route, std::string_view order_domain) {
    auto scope = ozmira_shared::nats::broker_subject_scope(
        "broker", domain::broker_connection_dm::tessaro_kind_name(route.adapter_kind),
        route.connection_id);
    if (!scope) return Err(std::move(scope).error());
    return scope->namespace_() + "." + scope->adapter() + "." + scope->instance() + "." +
           std::string(order_domain) + ".ops.req";
}

// The steps go from checks that change nothing to the alert and then the send. Every return before
// the alert is armed therefore needs no clean-up, while every failure after it must decide what
// becomes of the alert.
boost::asio::awaitable<Result<void>> run_strategy_operation(platform::shell::AppHandle app,
                                                            np::StrategyOrderRequest request) {
    // An absent routing account is looked up as an empty string.
    const std::string routing_account = request.routing_account.value_or("");
    // A control or amend names a known order when it names its connection.
    if (!std::holds_alternative<np::NewStrategyOrder>(request.action) && request.connection_id) {
        // With a new order excluded, whatever is not a control is read as an amend; std::get
        // throws for any other alternative, so a further action type needs its own branch here.
        const std::string& order_id =
            std::holds_alternative<np::ControlStrategyOrder>(request.action)
                ? std::get<np::ControlStrategyOrder>(request.action).order_id
                : std::get<np::AmendStrategyOrder>(request.action).order_id;
        auto order_state = app.state<state::orders_state::OrderState>();
        if (!order_state->find_by_order_id(order_id, *request.connection_id, routing_account))
            co_return Err(strategy_route_unavailable());
    }
    // Taken once and used for both look-ups, so the one after the wait asks about the same
    // accounts.
    const std::vector<std::string> accounts = strategy_order_accounts(request);
    auto routed = strategy_route_and_subject(app, accounts, request.connection_id);
    if (!routed) co_return Err(std::move(routed).error());
    auto [route, subject] = std::move(*routed);
    // Pins the connection found: the second look-up is then held to it even when the caller named
    // none.
    request.connection_id = route.connection_id;

    // The connection and adapter kind are filled in before the lease is taken, since the snapshot
    // is what the lease call works from. The same snapshot is tested again after the wait.
    auth_services::OrderRouteSnapshot snapshot;
    snapshot.connection_id = route.connection_id;
    snapshot.adapter_kind = route.adapter_kind;
    if (auto lease = auth_services::take_order_route_lease(app, snapshot); !lease)
        co_return Err(std::move(lease).error());
    // Recorded before the wait so that a later change of the registry shows as a different
    // revision.
    snapshot.account_revision =
        app.state<state::trading_account_state::TradingAccountState>()->trading_account_get();
    // On success this call gives the session's key, despite its name; without a usable key the
    // operation ends here with its error.
    auto key =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!key) co_return Err(std::move(key).error());
    snapshot.session_key = std::move(*key);

    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    // The first point where this coroutine can be suspended: the lease, accounts, session and
    // route read above may all have changed when it resumes.
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());

    // Everything that decides where the operation goes, again after the wait.
    if (auto lease = auth_services::order_route_lease_current(app, snapshot); !lease)
        co_return Err(std::move(lease).error());
    // Any difference refuses, even if these accounts still lead to the same connection: with
    // revision 7 recorded and 8 found now, the operation stops before the route is looked at
    // again.
    if (app.state<state::trading_account_state::TradingAccountState>()->trading_account_get() !=
        snapshot.account_revision)
        co_return Err(strategy_route_unavailable());
    auto key_now =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!key_now) co_return Err(std::move(key_now).error());
    // A session can be present and still be another one, after a sign-out and a new sign-in during
    // the wait.
    if (*key_now != snapshot.session_key) co_return Err(strategy_route_unavailable());
    // Comparing subjects covers the adapter kind and the connection at once. An error of this
    // second look-up is replaced by the general refusal.
    auto rerouted = strategy_route_and_subject(app, accounts, request.connection_id);
    if (!rerouted || rerouted->second != subject) co_return Err(strategy_route_unavailable());

    // Armed before the send and while the request is still whole, as it is moved from further
    // down. There may be no alert id, hence the tests before each use.
    const auto alert_id = arm_strategy_order_alert(app, request);
    auto supervisor = app.state<infra::adapters::BrokerWorkerSupervisor>();
    // Generation 0 counts as no worker, even when an entry is found.
    auto worker = supervisor->find_worker(route.adapter_kind, route.connection_id);
    if (!worker || worker->worker_generation == 0) {
        // Nothing was sent: the alert would otherwise fire for an order that never existed.
        if (alert_id) resolve_alert_send_failed(app, *alert_id);
        co_return Err(strategy_route_unavailable());
    }
    // Must be set before the dispatch context below copies the snapshot, or the later worker check
    // would compare against an empty target.
    snapshot.target = *worker;

    // Read from the request before the next statement moves it away.
    auto scope = orders::strategy_operation_scope(request);
    np::TargetedStrategyOrderRequest targeted{*worker, std::move(request)};
    // The callback lets the dispatch look up the session's worker again against the recorded
    // route. It holds copies, so it does not depend on this function's variables.
    DispatchContext dispatch{
        std::move(*client),
        [app, snapshot] { return auth_services::session_worker_for_order(app, snapshot); },
        {}};
    // The subject is passed without a move because the log line below still needs it.
    auto answering = execute_order_operation(app, std::move(targeted), std::move(scope), *worker,
                                             subject, std::move(dispatch));
    auto result = co_await std::move(answering);
    if (result) {
        lib::logging::log_fields(lib::logging::Level::Info, kStrategyOrderServiceLog,
                                 "Published strategy order operation to NATS subject: " + subject,
                                 {});
    } else if (alert_id && !orders::has_unknown_outcome(result.error())) {
        // Reached only when the failure's outcome is known. With an unknown outcome the order may
        // exist at the broker, so its alert stays armed.
        resolve_alert_send_failed(app, *alert_id);
    }
    co_return result;
}

}  // namespace ozmira_halvo::services::orders_services
