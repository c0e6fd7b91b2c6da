// The metadata request exchange of a CQG session: one symbol list request put on the session's
// websocket, the wait for the next server message under the caller's fixed deadline, and the
// hand-on of every message read meanwhile to the session's ordinary handling, so that prices,
// orders and fills keep flowing while metadata loads. Matching a report to its request is the
// caller's work. Run on the session's runtime task, the only reader of its frames.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/queue.hpp"

namespace tessaro::adapters::cqg::services::metadata {

// The three fields of CQG's symbol list request (information request field 22), as the caller
// fills them: the category ids, a depth, and a third text.
struct CqgSymbolListRequest {
    std::vector<std::string> field_1;
    std::optional<std::uint32_t> field_2;
    std::optional<std::string> field_3;
};

// One client message holding only this request under `request_id`, as one binary message through
// the bounded writer. MD2113 with "detail" when it cannot be encoded (nothing sent); the write's
// WS0002 when it is not written.
boost::asio::awaitable<Result<void>> send_cqg_metadata_request(
    const CqgSymbolListRequest& request, infra::transport::bounded_sink::WsSink& sink,
    std::uint32_t request_id);

// The next decoded server message before `deadline`. Pings are answered with the same payload
// (a failed pong is returned); text frames and pongs are dropped and the wait goes on under the
// same deadline. Errors: "MD2113.requestTimedOut" (also for a deadline already passed, without a
// read), "MD2113.websocketClosed" for the stream's end or a close (its reason, else "CQG WebAPI
// closed during metadata request"), WS0002 for a read error, AU0108 for an undecodable frame.
boost::asio::awaitable<Result<webapi::ServerMsg>> await_cqg_metadata_response(
    ozmira_shared::async::Clock::time_point deadline,
    ozmira_shared::async::Receiver<session::CqgSessionRead>& frames,
    infra::transport::bounded_sink::WsSink& sink);

// A message a wait returned, through the session's message steps as the runtime loop runs them
// (its order statuses cached, contracts its metadata reports resolve cached, the server-message
// handler); the message stays with the caller. The handler's error when it fails.
boost::asio::awaitable<Result<void>> handle_cqg_msg_during_metadata_wait(
    const webapi::ServerMsg& message, session::CqgSessionRecord& session);

}  // namespace tessaro::adapters::cqg::services::metadata
