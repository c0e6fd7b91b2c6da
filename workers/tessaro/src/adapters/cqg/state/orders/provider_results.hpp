// The order requests a CQG session has sent and is still answering for: one record per request
// id, created when the order command admits the request, flagged when CQG reports it received,
// given the broker's verdict once, and removed by the order events once that verdict is out. The
// map belongs to the session's runtime task: no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"

namespace tessaro::adapters::cqg::state::orders {

using ozmira_shared::domain::orders::OperationIdentity;
using ozmira_shared::domain::orders::ProviderOperationResult;

struct CqgPendingOperation {
    OperationIdentity identity;
    std::string cl_order_id;  // the CQG client order id the request carried
    std::int32_t account_id = 0;
    bool received = false;            // CQG reported the request received, or gave its verdict
    bool received_published = false;  // the "provider_received" event of it is out
    std::optional<ProviderOperationResult> result;  // the first verdict; never replaced

    friend bool operator==(const CqgPendingOperation&, const CqgPendingOperation&) = default;
};

// By request id, ascending: every walk lists the requests in the order they were sent (ids wrap
// only after 2^32 requests).
using CqgPendingOperations = std::map<std::uint32_t, CqgPendingOperation>;

// Records a verdict of the broker on `operation`'s request: the record is received from now on,
// and when it holds no result yet it gets one for the identity's first account (an empty account
// when the identity lists none), accepted without error, or rejected with
// "OR0001.operationRejected" and, when the broker gave one, its code as the field
// `provider_error_code` (unsigned decimal). A later verdict leaves the first one in place.
void record_cqg_provider_result(CqgPendingOperation& operation, bool accepted,
                                std::optional<std::uint32_t> provider_error_code);

}  // namespace tessaro::adapters::cqg::state::orders
