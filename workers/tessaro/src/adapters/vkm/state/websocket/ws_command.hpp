// The record that travels on a VKM websocket command lane, and the reasons why a command is not
// queued or not written. The errors all carry MD1002 with exactly the message given here: the
// code has no catalogue row, so no action and no key.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::vkm::state::websocket {

using ozmira_shared::error::ApiError;
using VkmWsAck = Result<void>;

struct VkmWsCommand {
    // The write acknowledgement; empty for frames sent without waiting.
    ozmira_shared::async::OneshotSender<VkmWsAck> ack;
    std::string text;  // the complete JSON text frame, written as it is
    std::optional<ozmira_shared::async::Clock::time_point> deadline;
    std::uint64_t generation = 0;  // the session generation when it was queued
};

enum class VkmWsCommandQueueError : std::uint8_t {
    sender_unavailable = 0,
    not_authenticated = 1,
    queue_full = 2,
    receiver_disconnected = 3,
    stale_session = 4,
    // Kept for the numbering the desktop and the logs know; this worker has no lock that can be
    // left broken by a failed holder, so it is never produced.
    lock_poisoned = 5,
};

std::string_view queue_error_text(VkmWsCommandQueueError kind);

// MD1002 "failed to queue websocket command: <the kind's text>".
ApiError ws_command_queue_error(VkmWsCommandQueueError kind);

// MD1002 with exactly `message`.
ApiError ws_command_error(std::string_view message);

inline constexpr std::uint8_t kCriticalLane = 0;
inline constexpr std::uint8_t kControlLane = 1;
inline constexpr std::size_t kCriticalLaneCapacity = 128;
inline constexpr std::size_t kControlLaneCapacity = 256;

}  // namespace tessaro::adapters::vkm::state::websocket
