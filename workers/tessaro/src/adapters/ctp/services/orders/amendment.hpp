// The CTP worker's half of an amendment. CTP changes no order in place: the desktop program asks
// for a fresh look at the orders it means to replace (and, when it wants, a reservation of the
// replacement's identity and payload), cancels them, then submits the replacement with a guard
// that names the reservation. Here: the check that answers the first step, the reservations it
// leaves in the order session (`CtpOrderSession::reservations`), and the position check a closing
// replacement passes before it is prepared. Everything runs on the authenticated session's one
// task, so no order operation runs between a check's refresh and its reply.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "adapters/ctp/services/orders/order_session.hpp"
#include "main/result.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

namespace tessaro::adapters::ctp::services::orders {

// The largest amendment check body read; a longer one is CT0001.staleSession.
inline constexpr std::size_t kMaxCtpAmendmentCheckBytes = 65'536;

// Reservations one order session holds at most; a candidate is refused once they are all taken.
inline constexpr std::size_t kMaxCtpReservations = 1'024;

// A replacement may be reserved: fewer than 1,024 reservations held, none under its client order
// id, and that id naming no order of the registry (as a cancel would find it); else
// CT0001.invalidOrder.
Result<void> check_ctp_candidate_order(const CtpOrderSession& order_session,
                                       const payload::NewOutrightOrder& candidate);

// One message of order_amendment.check.req, answered with the bare acknowledgement (no
// envelope) under "amendment_check" (2 s): on success the snapshot {target, the requested orders
// as the registry holds them after a refresh from the front, the ids as asked, the reservation's
// "ctp:" id when one was asked for}; otherwise the refusal. In order: no reply subject (nothing
// done); body over 65,536 bytes, unreadable or for another worker (CT0001.staleSession); another
// account (CT0001.accountAuthority); the candidate's admission; the refresh (the orders and trades
// read, what the reads set aside replayed, the pending updates published); the candidate checked
// as a new order (`check_ctp_new_order`, its result dropped); the orders (1 to 64
// distinct ids, each settled: CT0001.invalidOrder, CT0001.reconciliationRequired); with `reserve`
// a candidate (CT0001.invalidOrder), its admission again, a new native order reference, its id
// and payload hash (OR0001.operationInvalid) stored; the session's faults; the updates published
// again. A refusal or a failed refresh is only answered: the result is Ok once the reply went
// out, else the reply's failure (CT0001.nativeTimeout past the stage), which ends the session. A
// failed check keeps what its refresh applied and any order reference it took; a reservation is
// stored only when everything before it passed.
boost::asio::awaitable<Result<void>> check_ctp_amendment(
    ozmira_shared::nats::nats_client::NatsMessage message, CtpOrderSession& order_session,
    lifecycle::CtpSessionContext& context,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity,
    native::CtpNativeSession& session, std::optional<deadline::CtpLogSpan> span = std::nullopt);

// A replacement that does not open must find the position it closes, afresh from the front: the
// investor positions read (the account state's broker and investor; other owners' events set aside
// and replayed after it), accepted as a whole by the position aggregation under the session's
// account, trading day and catalogue (CT0001.queryFailed, CT0001.positionInstrumentUnavailable,
// ...), its contract in the catalogue under exchange\product\month (CT0001.invalidOrder), and
// enough closable lots there (`check_ctp_close_position`: CT0001.invalidOrder,
// CT0001.unsupportedOrder, CT0001.reconciliationRequired). The first failure is the result.
boost::asio::awaitable<Result<void>> check_ctp_replacement_position(
    const payload::NewOutrightOrder& replacement, CtpOrderSession& order_session,
    lifecycle::CtpSessionContext& context, const lifecycle::CtpAccountState& account_state,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity,
    native::CtpNativeSession& session);

}  // namespace tessaro::adapters::ctp::services::orders
