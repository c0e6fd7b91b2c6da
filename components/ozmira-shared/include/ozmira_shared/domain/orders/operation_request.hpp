// The two forms in which the desktop program writes an order request again after reading it:
// the payload hash input (the request with its worker route identity, as a value tree whose
// objects are sorted by name, written compactly and hashed) and the body it publishes to the
// worker (the operation identity first, then the route identity when known, then the request's
// own members in declaration order, absent members left out).
//
// The worker parses the body into a value tree, takes `operation` out and hashes the rest: both
// sides derive the same text from one request, which the tests hold to.
#pragma once

#include <string>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::domain::orders {

template <class Request>
struct OrderOperationBody {
    OperationIdentity operation;
    Request request;  // its members stand beside `operation`

    friend bool operator==(const OrderOperationBody&, const OrderOperationBody&) = default;
};

using OutrightOrderOperationBody =
    OrderOperationBody<nats::nats_payload::TargetedOutrightOrderRequest>;
using StrategyOrderOperationBody =
    OrderOperationBody<nats::nats_payload::TargetedStrategyOrderRequest>;

// The payload hash of an operation: 64 lower-case hex digits of SHA-256 over the compact text of
// the request's value tree. A failure to compute it is "OR0001.operationInvalid" with the cause in
// "detail".
Result<std::string, error::ApiError> operation_payload_hash(
    const nats::nats_payload::TargetedOutrightOrderRequest& request);
Result<std::string, error::ApiError> operation_payload_hash(
    const nats::nats_payload::TargetedStrategyOrderRequest& request);

}  // namespace ozmira_shared::domain::orders

template <class Request>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::OrderOperationBody<Request>> {
    using T = ozmira_shared::domain::orders::OrderOperationBody<Request>;
    static constexpr auto decl =
        record<T>("OrderOperationBody")
            .members(field("operation", &T::operation), field("request", &T::request).flatten());
};

OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OutrightOrderOperationBody);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::StrategyOrderOperationBody);
