// A lane writer with nothing queued and nothing on the wire lets the caller of a command write it
// on the caller's own turn: no wake-up of the writer, no hand-over of the command and of its
// acknowledgement. The writer offers this only while it is running; the caller runs the write on
// executor() (the socket's) and falls back to the lane whenever the answer is none.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "adapters/vkm/state/websocket/ws_command.hpp"

namespace tessaro::adapters::vkm::state::websocket {

class VkmWsDirectWriter {
public:
    virtual ~VkmWsDirectWriter() = default;

    // Where the socket is written; write_now runs there.
    virtual boost::asio::any_io_executor executor() const = 0;

    // Writes `text` on `lane` at once when the session is authenticated (under `generation`, when
    // one is given), no command is queued or held by the lane writer and nothing is being
    // written: the write's acknowledgement, under the lane's limits and the writer's shutdown.
    // None (and `text` untouched) when the command must take its lane.
    virtual boost::asio::awaitable<std::optional<VkmWsAck>> write_now(
        std::uint8_t lane, std::string& text, ozmira_shared::async::Clock::time_point deadline,
        std::optional<std::uint64_t> generation) = 0;
};

}  // namespace tessaro::adapters::vkm::state::websocket
