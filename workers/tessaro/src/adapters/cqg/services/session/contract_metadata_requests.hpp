// The sending of the contract metadata requests that the recovery pass selects: the one step of
// the contract path that writes to the session's socket.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <vector>

#include "main/result.hpp"

namespace tessaro::adapters::cqg::services::session {

struct CqgSessionRecord;

// The contract metadata of `contract_ids` asked for in one client message, one information
// request (a fresh id from `request_ids`, field 25 naming the contract) per id in order, written
// as one binary frame; then each id's throttle entry counts the request, stamped `now_ms`, and the
// INFO line "CQG missing contract metadata requests sent". A failed encoding (MD2104 with the
// encoder's text as "detail") or write (the writer's error) changes no entry, so the next pass
// asks again at once. Nothing is written for no ids.
boost::asio::awaitable<Result<void>> send_cqg_contract_metadata_requests(
    CqgSessionRecord& session, std::atomic<std::uint32_t>& request_ids,
    const std::vector<std::uint32_t>& contract_ids, std::int64_t now_ms);

}  // namespace tessaro::adapters::cqg::services::session
