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

// The text of a fixed-width native text field: the bytes before its first zero byte, which must
// be UTF-8 without control characters (U+0000..U+001F, U+007F..U+009F); a view into `field`.
// CT0001.nativeFailure when the field holds no zero byte or the text breaks a rule.
Result<std::string_view> read_ctp_native_text(std::span<const std::uint8_t> field);

// CT0001.<key> with the field "ctp_error_code"; with a message that is not only white space the
// key becomes CT0001.<key>.ctp and the message is added as "ctp_error_message", else
// CT0001.<key>.ctpCodeOnly.
ozmira_shared::error::ApiError ctp_error_with_native_code(std::string_view key, std::int32_t code,
                                                          std::string_view message);

// The error a native error answer (kind 4: code i32 at 0, message text of 244 bytes at 4)
// carries, under `key`; CT0001.nativeFailure for a payload that is not 248 bytes or a message
// that is no text.
ozmira_shared::error::ApiError ctp_native_error_response(std::string_view key,
                                                         std::span<const std::uint8_t> payload);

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
