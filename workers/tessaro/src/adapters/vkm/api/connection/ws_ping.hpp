// The application-level heartbeat of the VKM websocket: each tick of the lane writer builds a
// ping frame and counts the previous ping as missed when no pong came since; each pong measures
// the round-trip time and clears the count. Both publish the statistics {rtt_ms, missed_pongs},
// queued in the order the state changed. Missed pongs never end a connection here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/result.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::vkm::api::connection {

struct VkmPingStateData {
    std::optional<std::uint64_t> last_rtt_ms;
    std::optional<ozmira_shared::async::Clock::time_point> last_ping_sent_at;
    std::optional<ozmira_shared::async::Clock::time_point> last_pong_received_at;
    std::uint64_t missed_pongs = 0;
};

// One per websocket session, kept across its reconnections.
struct VkmPingState {
    std::mutex mutex;
    VkmPingStateData data;
};

std::shared_ptr<VkmPingState> new_vkm_ping_state();

// Queues one written statistics event in order (the session's ordered publisher); its refusal is
// logged by the caller's publisher and otherwise ignored.
using VkmPingStatsSink = std::function<void(std::string)>;

// run_vkm_ping_tick: the ping frame; a previous ping without pong since counts as missed and its
// statistics are queued. `clock` is the runtime's.
std::function<std::string()> new_vkm_ping_tick(std::shared_ptr<VkmPingState> state,
                                               VkmPingStatsSink publish,
                                               ozmira_shared::async::Clock& clock);

// handle_vkm_pong: records the pong, clears the count and queues {rtt_ms, 0} when a ping was sent.
std::function<Result<void>(const ozmira_shared::codec::Value&)> new_vkm_pong_handler(
    std::shared_ptr<VkmPingState> state, VkmPingStatsSink publish,
    ozmira_shared::async::Clock& clock);

}  // namespace tessaro::adapters::vkm::api::connection
