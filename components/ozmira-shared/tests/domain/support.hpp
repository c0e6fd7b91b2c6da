// Builders shared by the order domain tests.
#pragma once

#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"

namespace ozmira_shared::domain::orders::testing {

// Both order_update and identity take their route from this one constant, which keeps an update on
// the same connection as the operation under test.
inline const AuthDisconnectRequest kRoute{"vkm", "c1", 3};
// Used by identity and by provider_result, so a result built here names the operation that
// identity built; a second id here would separate the two.
inline const std::string kOperationId = "6f1c3a52-8d3e-4b7a-9c1e-2f4a5b6c7d8e";
inline const std::string kDigest = std::string(64, 'a');

inline OperationIdentity identity(OperationAction action = OperationAction::submit,
                                  std::vector<std::string> accounts = {"ACC"},
                                  std::vector<std::string> order_ids = {"alice|1"}) {
    // The times are fixed numbers, not clock readings, so two calls with equal arguments give
    // equal identities.
    return OperationIdentity{
        kOperationId, kDigest, kRoute, std::move(accounts), std::move(order_ids), action,
        1'000,        31'000,  kDigest};
}

// Members other than identity keep their defaults. Order ids can't be passed in: {"ACC", "B"} as
// accounts still leaves the single order id "alice|1".
inline OrderOperation operation(OperationAction action = OperationAction::submit,
                                std::vector<std::string> accounts = {"ACC"}) {
    OrderOperation op;
    op.identity = identity(action, std::move(accounts));
    return op;
}

// An order update on the operation's connection for `account`, named by client order id.
inline nats::nats_payload::Order order_update(nats::nats_payload::CanonicalOrderStatus status,
                                              std::string account = "ACC",
                                              std::string client_order_id = "alice|1") {
    // The default account and client order id equal those of identity, so a plain call describes
    // the default operation's own order.
    nats::nats_payload::Order o;
    o.contract_id = "SHFE\\ag\\202501";
    o.connection_id = kRoute.connection_id;
    o.trader_account = std::move(account);
    o.client_order_id = std::move(client_order_id);
    o.status = status;
    return o;
}

inline ProviderOperationResult provider_result(std::string account, bool accepted,
                                               std::optional<error::ApiError> error = std::nullopt,
                                               bool inferred = false) {
    return ProviderOperationResult{kOperationId, std::move(account), accepted, inferred,
                                   std::move(error)};
}

}  // namespace ozmira_shared::domain::orders::testing
