#include "adapters/vkm/api/connection/ws_ping.hpp"

#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "adapters/vkm/services/session/ws_frames.hpp"
#include "api/events/event_writers.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::api::connection {

namespace {
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::nats::nats_payload::WsPingStatsEvent;
constexpr std::string_view kWsPingTarget = "tessaro::adapters::vkm::api::connection::ws_ping";

void ping_log(logging::Level level, std::string_view message,
              std::vector<logging::LogField> fields = {}) {
    if (!logging::log_enabled(level, kWsPingTarget)) return;
    logging::log_event(level, kWsPingTarget, message, fields);
}
}  // namespace

std::shared_ptr<VkmPingState> new_vkm_ping_state() {
    return std::make_shared<VkmPingState>();
}

std::function<std::string()> new_vkm_ping_tick(std::shared_ptr<VkmPingState> state,
                                               VkmPingStatsSink publish,
                                               ozmira_shared::async::Clock& clock) {
    return [state = std::move(state), publish = std::move(publish), &clock] {
        const auto now = clock.now();
        std::lock_guard lock(state->mutex);
        auto& ping = state->data;
        if (ping.last_ping_sent_at && (!ping.last_pong_received_at ||
                                       *ping.last_pong_received_at < *ping.last_ping_sent_at)) {
            if (ping.missed_pongs < std::numeric_limits<std::uint64_t>::max()) ++ping.missed_pongs;
            ping_log(logging::Level::Warn, "VKM websocket ping without corresponding pong detected",
                     {{"missed_pongs", std::to_string(ping.missed_pongs)}});
            auto written = tessaro::api::events::event_writers::serialize_ping_stats(
                WsPingStatsEvent{ping.last_rtt_ms.value_or(0), ping.missed_pongs});
            // Queued under the lock: the statistics leave in the order the state changed.
            if (written && publish) publish(std::move(*written));
        }
        ping.last_ping_sent_at = now;
        // A frame that cannot be drawn (no random source) still beats, without a request id.
        auto frame = services::session::ws_frames::write_vkm_ws_envelope(
            "ping", ozmira_shared::codec::Value(nullptr));
        return frame ? std::move(*frame)
                     : std::string(R"({"data":null,"event":"ping","request_guid":""})");
    };
}

std::function<Result<void>(const ozmira_shared::codec::Value&)> new_vkm_pong_handler(
    std::shared_ptr<VkmPingState> state, VkmPingStatsSink publish,
    ozmira_shared::async::Clock& clock) {
    return [state = std::move(state), publish = std::move(publish),
            &clock](const ozmira_shared::codec::Value&) -> Result<void> {
        const auto now = clock.now();
        std::lock_guard lock(state->mutex);
        auto& ping = state->data;
        ping.last_pong_received_at = now;
        ping.missed_pongs = 0;
        if (!ping.last_ping_sent_at) {
            ping_log(logging::Level::Debug,
                     "VKM websocket received pong without recorded ping timestamp");
            return Ok;
        }
        const auto elapsed = now > *ping.last_ping_sent_at
                                 ? now - *ping.last_ping_sent_at
                                 : ozmira_shared::async::Clock::duration{};
        const auto rtt = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        ping.last_rtt_ms = rtt;
        auto written =
            tessaro::api::events::event_writers::serialize_ping_stats(WsPingStatsEvent{rtt, 0});
        if (!written)
            return Err(tessaro::adapters::vkm::infra::rest::response::vkm_ws_status_error(
                written.error()));
        if (publish) publish(std::move(*written));
        ping_log(logging::Level::Debug, "VKM websocket heartbeat pong OK",
                 {{"rtt_ms", std::to_string(rtt)}, {"missed_pongs", "0"}});
        return Ok;
    };
}

}  // namespace tessaro::adapters::vkm::api::connection
