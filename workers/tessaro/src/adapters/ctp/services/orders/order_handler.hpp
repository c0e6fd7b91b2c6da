// The CTP connection's order requests from the desktop program: every message of the three order
// subjects, handled one at a time on the session's task. An order operation is admitted first (its
// receipt published), checked against the login, the registry and the front, registered before
// its native request goes out, published, and answered once under "order_ack"; the errors after
// which the session cannot vouch for its orders are handed back to the session after the reply.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "main/result.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "services/orders/operation_service.hpp"

namespace tessaro::adapters::ctp::services::orders {

// Request bodies longer than this are refused unread (CT0001.invalidOrder).
inline constexpr std::size_t kMaxCtpOrderRequestBytes = 65'536;

// The keys of a result after which the session ends, once the request is answered.
bool ctp_order_error_ends_session(const ozmira_shared::error::ApiError& error);

// The one answer of an order request, under "order_ack" (2 s): with an operation record its
// receipt settled from `ack` as {ok: true, data}, without one `ack` itself, enveloped. A reply
// that cannot be written or published is a CT0001 error with "detail" (never retried); the stage
// passing CT0001.nativeTimeout. An empty reply subject only settles the record.
boost::asio::awaitable<Result<void>> acknowledge_ctp_order_request(
    const ozmira_shared::nats::nats_client::NatsClient& client, std::string reply_subject,
    std::shared_ptr<tessaro::services::orders::operation_service::OperationRecord> record,
    tessaro::services::orders::operation_service::HandlerAck ack);

// One message of the order subjects. The amendment-check subject goes to the amendment check;
// every other message is an order operation: admitted (an answered refusal ends it), dropped
// without a reply subject, refused on the strategy subject (CT0001.unsupportedOrder), for a body
// over 65,536 bytes or that is no routed outright request (CT0001.invalidOrder) or for another
// worker (CT0001.staleSession); then a new order or a cancel carried out on the native session,
// the changed orders published and the request answered. The result: a subject that cannot be
// built, the reply's failure, or a session-ending error of the operation; else Ok.
boost::asio::awaitable<Result<void>> handle_ctp_order_message(
    ozmira_shared::nats::nats_client::NatsMessage message, lifecycle::CtpSessionContext& context,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity,
    native::CtpNativeSession& session);

}  // namespace tessaro::adapters::ctp::services::orders
