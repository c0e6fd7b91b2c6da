// The last step of every VKM order operation: the command a handler built goes onto the critical
// lane of the current websocket session and the handler learns whether it was written to the
// socket within 5 s. With an admitted operation the command is tied to it: the operation is checked
// again, registered for the back end's answers under the session that is authenticated now, marked
// dispatched, and only then queued for exactly that session (a re-authentication in between makes
// the queue refuse it). Every failure comes back as the order family's delivery error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "adapters/vkm/services/context/vkm_worker_context.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "services/orders/operation_registry.hpp"

namespace tessaro::adapters::vkm::services::orders::order_delivery {

using ozmira_shared::error::ApiError;
using OperationHandle =
    std::shared_ptr<::tessaro::services::orders::operation_registry::OperationRecord>;

// A command whose "event" text contains ":strategy:" fails with OR1103 "strategy"; every other one
// (no "event", an "event" that is not text) with OR1003 "outright". The message is "failed to
// deliver <word> order to VKM websocket: <the cause's message>", the key
// "<code>.vkmDeliveryFailed".
ApiError vkm_delivery_failed_error(const ozmira_shared::codec::Value& command, ApiError cause);

// Delivers `command` ({"event", "data", "request_guid"}) as its compact text on the critical lane.
// With an operation: refusals of the identity check and of the registration come back unchanged
// (nothing sent); a queue refusal is recorded on the operation (worker stage rejected) and the
// operation forgotten; a write that is not confirmed in time leaves it registered, so a late
// answer of the back end still finds it. Success once the writer confirms the socket write.
boost::asio::awaitable<Result<void, ApiError>> deliver_vkm_ws_command(
    context::VkmWorkerContext& context, const ozmira_shared::codec::Value& command,
    OperationHandle operation);

// The two halves of a delivery with an operation, for callers that must act between them.
// Before the queue: the identity checked again, the operation registered under the session
// authenticated now and marked dispatched; the session generation it was registered under.
Result<std::uint64_t, ApiError> register_vkm_delivery(context::VkmWorkerContext& context,
                                                      const ozmira_shared::codec::Value& command,
                                                      const OperationHandle& operation);
// Then: written at once when the lane writer is idle (see VkmWsDirectWriter), else queued, in
// either case for exactly that generation (a queue refusal is recorded and the operation
// forgotten), and the write awaited.
boost::asio::awaitable<Result<void, ApiError>> queue_vkm_delivery(
    context::VkmWorkerContext& context, const ozmira_shared::codec::Value& command,
    OperationHandle operation, std::uint64_t generation);

}  // namespace tessaro::adapters::vkm::services::orders::order_delivery
