// The one way the worker's services send a text frame to the VKM back end over the current
// session's websocket: the frame goes on one of the session's two lanes, stamped with the session
// generation, and the caller may wait (5 s from queueing) until the lane writer reports that the
// frame was written. Acknowledgement here means the socket write, never a reply of the back end.
// The bus holds nothing of its own: lanes, flag and generation live in the session state.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "adapters/vkm/state/ws_session_state.hpp"

namespace tessaro::adapters::vkm::state::websocket {

inline constexpr std::chrono::seconds kCommandDeadline{5};

// Queues without waiting for space; consumes the text and the sender whatever the outcome (a
// refused command's sender is dropped, closing its channel unanswered).
Result<void, VkmWsCommandQueueError> enqueue_vkm_ws_command(
    ws_session_state::VkmWsSessionState& session, std::uint8_t lane, std::string text,
    ozmira_shared::async::OneshotSender<VkmWsAck> ack,
    std::optional<ozmira_shared::async::Clock::time_point> deadline,
    std::optional<std::uint64_t> expected_generation);

// The write acknowledgement, or MD1002 when the sender went unanswered or the deadline passed
// first (an answer already there is taken even at the deadline).
boost::asio::awaitable<Result<void>> await_vkm_command_ack(
    ozmira_shared::async::OneshotReceiver<VkmWsAck> ack,
    ozmira_shared::async::Clock::time_point deadline);

// Queues `text` with an acknowledgement and the 5 s deadline (on the caller's runtime clock) and
// waits for it; when the lane writer is idle, the writer's direct write takes it instead under the
// same limits (see VkmWsDirectWriter).
boost::asio::awaitable<Result<void>> submit_vkm_ws_command(
    ws_session_state::VkmWsSessionState& session, std::uint8_t lane, std::string text);

// The time limit of one write, just before it: the lane's limit, or less when the command's
// deadline is nearer; MD1002 when its caller is gone or its deadline has passed.
Result<ozmira_shared::async::Clock::duration> ws_command_write_deadline_error(
    const VkmWsCommand& command, ozmira_shared::async::Clock::duration lane_limit,
    ozmira_shared::async::Clock::time_point now);

}  // namespace tessaro::adapters::vkm::state::websocket
