// The VKM worker's strategy order operations (strategy-order.ops.req), run once the request handler
// has admitted the operation: read, built into the back end's add, amend or control command with
// the session's codes, delivered on the websocket and answered with the operation's receipt.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "adapters/vkm/api/request_support.hpp"
#include "adapters/vkm/services/context/vkm_worker_context.hpp"
#include "services/orders/operation_registry.hpp"

namespace tessaro::adapters::vkm::api::orders::strategy_order_ops {

inline constexpr std::string_view kTarget =
    "tessaro::adapters::vkm::api::orders::strategy_order_ops";

boost::asio::awaitable<request_support::BranchResult> handle_vkm_strategy_order_ops(
    services::context::VkmWorkerContext& context, request_support::VkmRestRequestContext request,
    request_support::NatsMessage message,
    std::shared_ptr<::tessaro::services::orders::operation_registry::OperationRecord> operation);

}  // namespace tessaro::adapters::vkm::api::orders::strategy_order_ops
