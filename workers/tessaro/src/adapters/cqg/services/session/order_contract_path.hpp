// Orders and fills that CQG reported for a contract the session did not know go out under a
// placeholder or derived contract id. The contract recovery pass brings them to their contract:
// it asks CQG for the metadata of contracts it knows nothing about (at most five times a contract,
// at least 5 s apart, all in one message), resolves the canonical symbols the statuses' own
// contract metadata gives, caches what resolved and publishes again the cached orders and fills
// of those contracts. Runs inside the task that owns the session's socket, with the session's
// caches lent to it for the whole pass: no lock.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "adapters/cqg/services/session/contract_path.hpp"
#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/queue.hpp"

namespace tessaro::adapters::cqg::services::session {

inline constexpr std::string_view kOrderContractPathTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service::order_contract_path";

// The recovery pass over `statuses`, in this order:
// 1. the (status, contract id) pairs whose contract is not resolved counted, and "CQG contract
//    recovery pass started" logged when there are any;
// 2. the clock read once (Unix ms);
// 3. contract ids whose last resolution ended with the socket released for planning again, at most
//    five times an id and 5 s after that failure;
// 4. the contract ids to ask metadata for selected (select_cqg_contract_metadata_requests) and
//    asked in one message (send_cqg_contract_metadata_requests; its error ends the pass);
// 5. the canonical symbols planned (plan_cqg_contract_recovery); none: "CQG contract recovery
//    deferred: no canonical symbols ready" when something is unresolved, and the pass ends;
// 6. the symbols resolved each on its own (resolve_cqg_symbols_each): an error that ends that
//    call (the socket's) ends the pass with it, its planned ids kept marked until they are due
//    again (step 3);
// 7. every resolved contract cached under its symbol; ids now cached leave the planned set and the
//    metadata throttle, planned ids that did not resolve stay marked for the session;
// 8. the cached orders and fills of the resolved ids published again, and "CQG contract recovery
//    republished cached orders and fills for resolved contracts".
boost::asio::awaitable<Result<void>> recover_cqg_order_contracts(
    CqgSessionRecord& session, CqgRecoveryReads reads,
    const std::vector<webapi::OrderStatus>& statuses);

// Publishes again what became resolvable: every cached order status whose order's contract is
// one of `resolved_contract_ids` (and cached), through the session's order-event publisher
// ("CQG order-contract recovery republish batch"), then every cached fill of one of those
// contracts whose contract id is not the canonical one yet. Nothing for no ids; never fails
// (publication failures are the publishers' to log).
boost::asio::awaitable<void> republish_cqg_recovered_batches(
    CqgSessionRecord& session, const CqgContractIds& resolved_contract_ids);

}  // namespace tessaro::adapters::cqg::services::session
