/*
 * Derives from an order request which accounts, action and order id it concerns, builds text keys
 * from scoped ids, and decides whether a connection status ends a worker's route. The two scope
 * functions visit the request's action variant and give the same OperationScope shape for outright
 * and strategy orders. All functions here work on their arguments alone and keep no state.
 */
#include "ozmira_shared/domain/orders/order_helpers.hpp"

#include <algorithm>
#include <variant>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_shared::domain::orders {

namespace {

namespace np = nats::nats_payload;

// Merges several lambdas into one callable whose overloads are picked by the variant's
// alternative. Without a catch-all lambda, an alternative that nobody handles fails to compile.
template <class... F>
struct Visitor : F... {
    using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

OperationAction control_action(np::StrategyControlAction verb) {
    switch (verb) {
        case np::StrategyControlAction::cancel:
            return OperationAction::cancel;
        case np::StrategyControlAction::pause:
            return OperationAction::pause;
        case np::StrategyControlAction::resume:
            return OperationAction::resume;
    }
    // Reached only by a verb that no case names; such a verb counts as cancel.
    return OperationAction::cancel;
}

}  // namespace

OperationScope outright_operation_scope(const np::OutrightOrderRequest& request) {
    const std::variant<np::NewOutrightOrder, np::CancelOutrightOrder, np::AmendOutrightOrder>&
        action = request.action;
    return std::visit(Visitor{
                          [](const np::NewOutrightOrder& o) {
                              return OperationScope{
                                  {o.trader_account}, OperationAction::submit, {o.client_order_id}};
                          },
                          [&](const np::CancelOutrightOrder& c) {
                              // The account comes from the request's routing here, while submit
                              // and amend use the order's own trader account. Without a routing
                              // account the scope holds one empty string, not an empty list.
                              return OperationScope{
                                  {request.routing_account.value_or(std::string())},
                                  OperationAction::cancel,
                                  {c.client_order_id}};
                          },
                          [](const np::AmendOutrightOrder& a) {
                              return OperationScope{
                                  {a.trader_account}, OperationAction::amend, {a.client_order_id}};
                          },
                      },
                      action);
}

OperationScope strategy_operation_scope(const np::StrategyOrderRequest& request) {
    const std::variant<np::NewStrategyOrder, np::ControlStrategyOrder, np::AmendStrategyOrder>&
        action = request.action;
    OperationScope scope =
        std::visit(Visitor{
                       [](const np::NewStrategyOrder& o) {
                           // A new strategy order may name several accounts, in any order and with
                           // repeats; the sort and erase after the visit tidy them.
                           return OperationScope{
                               o.trader_accounts, OperationAction::submit, {o.client_order_id}};
                       },
                       [&](const np::ControlStrategyOrder& c) {
                           return OperationScope{{request.routing_account.value_or(std::string())},
                                                 control_action(c.action),
                                                 {c.order_id}};
                       },
                       [&](const np::AmendStrategyOrder& a) {
                           return OperationScope{{request.routing_account.value_or(std::string())},
                                                 OperationAction::amend,
                                                 {a.order_id}};
                       },
                   },
                   action);
    // std::unique drops only neighbouring duplicates, so the sort must come first: B, A, B becomes
    // A, B, B and then A, B. Requests that list the same accounts in another order thus get equal
    // scopes.
    std::stable_sort(scope.accounts.begin(), scope.accounts.end());
    scope.accounts.erase(std::unique(scope.accounts.begin(), scope.accounts.end()),
                         scope.accounts.end());
    return scope;
}

std::string compose_key(const std::optional<std::string>& scope,
                        const std::optional<std::string>& account, std::string_view id) {
    // Without a scope the key is the bare id and the account is ignored. With one, the key is the
    // written list of three texts, so scope s, no account and id 7 gives the list s, empty, 7. A
    // missing account and an empty one give the same key.
    if (!scope || scope->empty()) return std::string(id);
    // A list of texts always writes.
    return *codec::write_text(
        std::vector<std::string>{*scope, account.value_or(std::string()), std::string(id)});
}

bool status_ends_worker_route(const np::WorkerConnectionStatus& status,
                              const AuthDisconnectRequest& route) {
    // A target with worker generation 0 never ends a route, even when the route equals it.
    return status.target.worker_generation != 0 && status.target == route &&
           (status.status == np::ConnectionStatus::disconnected ||
            status.status == np::ConnectionStatus::failed);
}

}  // namespace ozmira_shared::domain::orders
