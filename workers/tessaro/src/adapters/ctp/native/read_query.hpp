// One read query of a native session, start to end: admitted into the session's read query
// queue, sent through the owner thread when it is due (a throttled send goes again later), and its
// answers collected until the last one. Native events that arrive meanwhile and are not its
// answers are set aside for their owners or end the query.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/state/queries/query_queue.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp::native {

struct CtpNativeSession;

// The most answer records one query of `kind` accepts.
std::size_t ctp_read_query_row_limit(state::queries::CtpReadQueryKind kind);

// Runs one query of `kind` for (`broker_id`, `investor_id`; `instrument_id` only for Depth) on
// `session`: the payloads of its answers that carry a record, in arrival order (possibly none).
// Events of other owners go to `deferral_lanes` (kind 5 to quote; 6, 7, 19, 20, 23 to
// trade_control; a full lane CT0001.callbackOverflow); kinds 2, 3 and 4 of others end the query
// with CT0001.reconciliationRequired; the rest are dropped. An error answer ends it with the
// native error (CT0001.queryFailed..., CT0001.settlementUnavailable... for the settlement kinds).
// The queue's deadline bounds the whole query (CT0001.queryTimeout).
boost::asio::awaitable<Result<std::vector<std::vector<std::uint8_t>>>> run_ctp_read_query(
    CtpNativeSession& session, CtpEventLanes& deferral_lanes, state::queries::CtpReadQueryKind kind,
    std::string_view broker_id, std::string_view investor_id, std::string_view instrument_id = {});

}  // namespace tessaro::adapters::ctp::native
