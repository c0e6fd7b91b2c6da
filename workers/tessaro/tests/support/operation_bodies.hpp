// An order request as the desktop program sends it to a worker: its journaled operation identity
// in front (a fresh id, created a second ago, the scope and payload hash taken from the request,
// addressed to `route`), then the request with its target.
#pragma once

#include <string>
#include <utility>

#include "infra/time/unix_time.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/platform/os_random.hpp"

namespace tessaro_test::operation_bodies {

namespace orders = ozmira_shared::domain::orders;
namespace payload = ozmira_shared::nats::nats_payload;

// The operation id and the body's text.
struct OperationBody {
    std::string operation_id;
    std::string text;
};

template <class Body, class Targeted>
OperationBody journaled_body(const Targeted& request, const orders::OperationScope& scope,
                             const payload::AuthDisconnectRequest& route) {
    orders::OperationIdentity identity;
    identity.operation_id = ozmira_shared::platform::os_random::uuid_v4().value();
    identity.owner_profile = std::string(64, 'c');
    identity.target = route;
    identity.accounts = scope.accounts;
    identity.order_ids = scope.order_ids;
    identity.action = scope.action;
    identity.created_ms = tessaro::infra::time::now_unix_ms() - 1'000;
    identity.deadline_ms = orders::operation_deadline_ms(identity.created_ms);
    identity.payload_hash = *orders::operation_payload_hash(request);
    return {identity.operation_id, *ozmira_shared::codec::write_text(Body{identity, request})};
}

inline OperationBody operation_body(const payload::TargetedOutrightOrderRequest& request,
                                    const payload::AuthDisconnectRequest& route) {
    return journaled_body<orders::OutrightOrderOperationBody>(
        request, orders::outright_operation_scope(request.request), route);
}

inline OperationBody operation_body(const payload::TargetedStrategyOrderRequest& request,
                                    const payload::AuthDisconnectRequest& route) {
    return journaled_body<orders::StrategyOrderOperationBody>(
        request, orders::strategy_operation_scope(request.request), route);
}

}  // namespace tessaro_test::operation_bodies
