// The order request bodies as the adapters' order handlers read them. The desktop program writes
// one flat object {target, operation, amendment, connection_id, routing_account, action}:
// - the plain form (VKM and CQG) reads the request's own members and skips every other member,
//   `target` and `operation` included, whatever they hold;
// - the routed form (CTP) reads `target` (null is none, a second one fails) beside the request's
//   own members and skips the rest; it takes only an object.
// `operation` is admission's (operation_service); the readers never hold it.
#pragma once

#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"

namespace tessaro::api::orders::order_request_readers {

namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::codec::Error;

Result<payload::OutrightOrderRequest, Error> read_outright_order_request(std::string_view body);
Result<payload::TargetedOutrightOrderRequest, Error> read_routed_outright_order_request(
    std::string_view body);
Result<payload::StrategyOrderRequest, Error> read_strategy_order_request(std::string_view body);

}  // namespace tessaro::api::orders::order_request_readers
