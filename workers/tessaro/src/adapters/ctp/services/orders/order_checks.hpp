// The checks and builders an outright order and its cancellation pass before anything reaches the
// CTP bridge: the request must address this worker, a batch names 1 to 64 distinct orders, a new
// order must be admissible to the session's registry, and it is given an identity, the record the
// registry will hold and its native insert record. Nothing here sends anything or changes the
// registry's orders. When a submission fails in a way that may still have reached the exchange,
// the order is reported as unresolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/services/orders/order_session.hpp"
#include "main/worker_identity.hpp"

namespace tessaro::adapters::ctp::services::orders {

using domain::orders::CtpOrderOperands;
using domain::orders::CtpOrderRecord;

using domain::orders::kMaxCtpOrderBatch;
using domain::orders::validate_ctp_order_batch;

// True only for a present target naming this worker: its generation set (not 0) and equal, the
// adapter kind and connection id equal byte for byte.
bool ctp_request_targets_worker(const WorkerRuntimeIdentity& worker,
                                const std::optional<payload::AuthDisconnectRequest>& target);

// A new order may join the registry: fewer than 1,024 of its orders still live (submitted, working
// or part filled), its client order id neither an order of the registry nor one this session
// submitted; else CT0001.invalidOrder.
Result<void> admit_ctp_order(const CtpOrderSession& session, const CtpOrderRequest& request);

// The reference after the registry's last one (an empty one counts as 0), which becomes the last
// one. CT0001.invalidOrder when the last one is not 0 to 12 digits or the next one would not fit
// 12 digits; the last one then stays.
Result<std::string> parse_ctp_order_reference(CtpOrderSession& session);

// A new identity on the registry's trading day and the session's front and session numbers, with
// the next order reference and no exchange order number yet.
Result<CtpOrderIdentity> new_ctp_order_identity(CtpOrderSession& session,
                                                std::string_view exchange_id);

// A new order ready to be registered and sent: its reference in the registry (the client order
// id), the order record the registry will hold, the native insert record and the payload hash
// that tells a repeat of it from another order under the same id.
struct CtpPreparedOrder {
    std::string reference;
    CtpOrderRecord record;
    CtpOrderInsertRecord insert_record{};
    std::string payload_hash;

    friend bool operator==(const CtpPreparedOrder&, const CtpPreparedOrder&) = default;
};

// The prepared order of `request` on `instrument` with the native `operands`. A client order id
// with a reservation, or one this session submitted before, reuses that identity when the order
// hashes the same, else CT0001.invalidOrder; a direction, open/close or hedge code outside CTP's is
// CT0001.reconciliationRequired. Only the registry's last order reference moves (when a new one was
// taken, and only once everything else passed).
Result<CtpPreparedOrder> prepare_ctp_order(CtpOrderSession& session, const CtpOrderRequest& request,
                                           const domain::marketdata::CtpCatalogueEntry& instrument,
                                           const CtpOrderOperands& operands);

// Whether a failed submission may still have reached the exchange: false only for the failures
// that happen before the order leaves the worker (rate limit, trading day changed, request
// disconnected, in-flight limit, reconciliation required).
bool ctp_order_outcome_uncertain(const ApiError& error);

// CT0001.orderUnresolved, without action, marked `operation_outcome` = "unknown", with the CTP code
// fields (`ctp_return_code`, `ctp_error_code`) of its source in their order.
ApiError ctp_order_unresolved(const std::optional<ApiError>& source);

}  // namespace tessaro::adapters::ctp::services::orders
