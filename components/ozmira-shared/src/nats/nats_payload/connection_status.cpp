#include "ozmira_shared/nats/nats_payload/connection_status.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

std::optional<ConnectionStatusEvent> derive_ping_status(
    const std::optional<ConnectionStatusEvent>& stored, std::uint64_t missed_pongs) noexcept {
    // Three missed pongs is the first count that marks a connection lost.
    constexpr std::uint64_t kLostAbove = 2;
    const ConnectionStatusEvent lost{ConnectionStatus::disconnected,
                                     ConnectionReasonCode::ping_timeout};
    if (stored && stored->status == ConnectionStatus::disconnected && stored->reason_code) {
        if (missed_pongs > kLostAbove && *stored->reason_code != ConnectionReasonCode::ping_timeout)
            return lost;
        // Only a connection lost by missed pongs recovers through the pongs; any other is
        // connected again only by a new status from its worker.
        if (missed_pongs == 0 && *stored->reason_code == ConnectionReasonCode::ping_timeout)
            return ConnectionStatusEvent{ConnectionStatus::connected,
                                         ConnectionReasonCode::pong_recovered};
        return std::nullopt;
    }
    if (missed_pongs > kLostAbove) return lost;
    return std::nullopt;
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::ConnectionStatus);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::ConnectionReasonCode);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::ConnectionStatusEvent);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::ConnectionStatusWorkerEvent);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::WsPingStatsEvent);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::WorkerConnectionStatus);
