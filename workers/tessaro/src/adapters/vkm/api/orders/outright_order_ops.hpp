// The VKM worker's outright order operations (outright-order.ops.req): admitted, read, built into
// the back end's command with the session's codes, delivered on the websocket and answered with the
// operation's receipt. An admitted operation's failure is in the receipt's progress, not in `ok`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "adapters/vkm/api/request_support.hpp"
#include "adapters/vkm/services/context/vkm_worker_context.hpp"

namespace tessaro::adapters::vkm::api::orders::outright_order_ops {

inline constexpr std::string_view kTarget =
    "tessaro::adapters::vkm::api::orders::outright_order_ops";

boost::asio::awaitable<request_support::BranchResult> handle_vkm_outright_order_ops(
    services::context::VkmWorkerContext& context, request_support::VkmRestRequestContext request,
    request_support::NatsMessage message);

}  // namespace tessaro::adapters::vkm::api::orders::outright_order_ops
