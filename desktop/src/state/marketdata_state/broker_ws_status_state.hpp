// The websocket status of one broker connection as its worker reports it: the last status with
// its reason, the failures counted, the errors that belong to them. The connection's session
// listener writes it; the VKM login reads it to learn how the session it asked for turned out.
//
// Every recorded status gets the next sequence number, so a reader that noted the number before
// it asked for something accepts only a status recorded after that (an earlier "connected" is not
// the answer to a new login). Recording "failed" counts a failure; an error recorded while the
// status is failed belongs to the current failure, one recorded otherwise waits (pending) for the
// next failure. Two notifications, one for statuses and one for errors attached to failures, let
// a reader wait without polling: it subscribes first, then reads, then waits, so nothing
// recorded between its read and its wait is missed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "ozmira_shared/async/fwd.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"

namespace ozmira_halvo::state::marketdata_state {

using ozmira_shared::nats::nats_payload::ConnectionReasonCode;
using ozmira_shared::nats::nats_payload::ConnectionStatus;

class BrokerWsStatusState {
public:
    // A status that settles a login: connected or failed.
    struct Settled {
        ConnectionStatus status = ConnectionStatus::connected;
        std::optional<ConnectionReasonCode> reason;
        std::optional<std::uint64_t> failure_number;  // failed only
        std::uint64_t sequence = 0;

        friend bool operator==(const Settled&, const Settled&) = default;
    };

    BrokerWsStatusState();
    ~BrokerWsStatusState();
    BrokerWsStatusState(const BrokerWsStatusState&) = delete;
    BrokerWsStatusState& operator=(const BrokerWsStatusState&) = delete;

    void record_status(ConnectionStatus status,
                       std::optional<ConnectionReasonCode> reason = std::nullopt);
    void record_error(ozmira_shared::error::ApiError error);

    // The last recorded status and its reason; either may be absent.
    std::pair<std::optional<ConnectionStatus>, std::optional<ConnectionReasonCode>> latest() const;
    // The sequence number of the last recorded status; 0 before any.
    std::uint64_t status_sequence() const;
    // The last status when it is connected or failed; reading changes nothing.
    std::optional<Settled> ws_settled_status() const;
    // The error recorded for that failure, if any; it stays recorded.
    std::optional<ozmira_shared::error::ApiError> ws_error_for_failure(
        std::uint64_t failure_number) const;

    // Receivers of the two notifications (a value that changes at every signal).
    ozmira_shared::async::WatchReceiver<std::uint64_t> status_changes() const;
    ozmira_shared::async::WatchReceiver<std::uint64_t> error_changes() const;

private:
    mutable std::mutex status_mutex_;
    std::optional<ConnectionStatus> status_;
    std::optional<ConnectionReasonCode> reason_;
    std::uint64_t failure_number_ = 0;
    std::uint64_t sequence_ = 0;

    mutable std::mutex error_mutex_;
    std::optional<std::pair<std::uint64_t, ozmira_shared::error::ApiError>> error_;
    std::optional<ozmira_shared::error::ApiError> pending_error_;

    std::unique_ptr<ozmira_shared::async::Watch<std::uint64_t>> status_signal_;
    std::unique_ptr<ozmira_shared::async::Watch<std::uint64_t>> error_signal_;
};

}  // namespace ozmira_halvo::state::marketdata_state
