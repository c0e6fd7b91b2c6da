// The checks and builders an outright order and its cancellation pass before anything reaches the
// CTP bridge: the request must address this worker, a batch names 1 to 64 distinct orders, a new
// order must be admissible to the session's registry, and it is given an identity and its native
// record. Nothing here sends anything or changes the registry. When a submission fails in a way
// that may still have reached the exchange, the order is reported as unresolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/services/orders/order_session.hpp"
#include "main/worker_identity.hpp"

namespace tessaro::adapters::ctp::services::orders {

using domain::orders::CtpOrderOperands;

using domain::orders::kMaxCtpOrderBatch;
using domain::orders::validate_ctp_order_batch;

// True only for a present target naming this worker: its generation set (not 0) and equal, the
// adapter kind and connection id equal byte for byte.
bool ctp_request_targets_worker(const WorkerRuntimeIdentity& worker,
                                const std::optional<payload::AuthDisconnectRequest>& target);

// A new order may join the registry: fewer than 1,024 live orders, its key neither live nor
// already known; else CT0001.invalidOrder.
Result<void> admit_ctp_order(const CtpOrderSession& session, const CtpOrderRequest& request);

// The reference after the session's current one (an empty one counts as 0), which becomes the
// current one. CT0001.invalidOrder when the current one is not 0 to 12 digits or the next one
// would not fit 12 digits.
Result<std::string> parse_ctp_order_reference(CtpOrderSession& session);

// A new identity on the session's trading day, front and session numbers, with the next order
// reference and no exchange order number yet.
Result<CtpOrderIdentity> new_ctp_order_identity(CtpOrderSession& session,
                                                std::string_view exchange_id);

// The pending entry of a new order, its native record built. An order key the registry already
// holds reuses its identity when the stored entry agrees with the request, else
// CT0001.invalidOrder; an open/close code other than "0", "1", "3", "4" is
// CT0001.reconciliationRequired. The registry itself is not changed.
Result<CtpOrderEntry> prepare_ctp_order(CtpOrderSession& session, const CtpOrderRequest& request,
                                        const CtpConvertedOrder& converted,
                                        const CtpOrderOperands& operands);

// Whether a failed submission may still have reached the exchange: false only for the failures
// that happen before the order leaves the worker (rate limit, trading day changed, request
// disconnected, in-flight limit, reconciliation required).
bool ctp_order_outcome_uncertain(const ApiError& error);

// CT0001.orderUnresolved, without action, marked `operation_outcome` = "unknown", with the CTP code
// fields (`ctp_return_code`, `ctp_error_code`) of its source in their order.
ApiError ctp_order_unresolved(const std::optional<ApiError>& source);

}  // namespace tessaro::adapters::ctp::services::orders
