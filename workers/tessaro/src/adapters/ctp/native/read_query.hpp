// One read query of a native session, start to end: admitted into the session's read query
// queue, sent through the owner thread when it is due (a throttled send goes again later), and its
// answers collected until the last one. Native events that arrive meanwhile and are not its
// answers are set aside for their owners or end the query.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/state/queries/query_queue.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp::native {

struct CtpNativeSession;

// An event a native wait took that is not its own: kind 5 to the quote lane (to the lanes'
// `live_quotes` instead while both lanes are empty, when they have one) and 6, 7, 19, 20
// to trade_control of `lanes` (a full lane CT0001.callbackOverflow with `lane` and `capacity`);
// an instrument status (kind 23) kept in `statuses` as its instrument's latest, there and then,
// so that a front's status of every instrument never waits in a lane; kinds 2, 3 and 4
// CT0001.reconciliationRequired (the session can no longer vouch for its state); every other
// kind is dropped.
Result<void> route_ctp_foreign_event(CtpNativeEvent event, CtpEventLanes& lanes,
                                     domain::orders::CtpInstrumentStatuses& statuses);

// The most answer records one query of `kind` accepts.
std::size_t ctp_read_query_row_limit(state::queries::CtpReadQueryKind kind);

// Where a read query sends an event of another owner, in arrival order; an error ends the query.
using CtpForeignEventRoute = std::function<Result<void>(CtpNativeEvent)>;
// What a query does with each answer of its own instead of keeping its record: called with the
// query's request id and the record, or nullptr for an answer that carries none; an error ends
// the query.
using CtpReadAnswerSink =
    std::function<Result<void>(std::int32_t request_id, std::vector<std::uint8_t>* record)>;
// Told of every send of the query: its request id and the code the bridge answered with.
using CtpReadDispatchWatch = std::function<void(std::int32_t request_id, std::int32_t code)>;

struct CtpReadQueryRoutes {
    CtpForeignEventRoute foreign;  // required
    CtpReadAnswerSink answers;     // none: the records are returned, bounded per kind
    CtpReadDispatchWatch dispatched;
};

// Runs one query of `kind` for (`broker_id`, `investor_id`; `instrument_id` only for Depth) on
// `session`: the payloads of its answers that carry a record, in arrival order (possibly none).
// Events of other owners go through `route_ctp_foreign_event` into `deferral_lanes` and the
// session's instrument statuses. A query that
// is dropped or fails before it was sent takes its entry out of the queue again. An error answer
// ends it with the native error (CT0001.queryFailed..., CT0001.settlementUnavailable... for the
// settlement kinds). The queue's deadline bounds the whole query (CT0001.queryTimeout).
boost::asio::awaitable<Result<std::vector<std::vector<std::uint8_t>>>> run_ctp_read_query(
    CtpNativeSession& session, CtpEventLanes& deferral_lanes, state::queries::CtpReadQueryKind kind,
    std::string_view broker_id, std::string_view investor_id, std::string_view instrument_id = {});

// The same query with the caller's routes: events of other owners go to `routes.foreign`, and
// with `routes.answers` each answer goes there as it comes (the sink bounds what it keeps; the
// returned list stays empty).
boost::asio::awaitable<Result<std::vector<std::vector<std::uint8_t>>>> run_ctp_read_query(
    CtpNativeSession& session, const CtpReadQueryRoutes& routes,
    state::queries::CtpReadQueryKind kind, std::string_view broker_id, std::string_view investor_id,
    std::string_view instrument_id = {});

}  // namespace tessaro::adapters::ctp::native
