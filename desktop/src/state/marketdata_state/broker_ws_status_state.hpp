// The websocket status of a broker connection as its worker reports it: the last status with its
// reason, the statuses and failures counted, the error that explains a failure. One instance per
// connection (the session listener writes it; the VKM login and the connect read it to learn how
// the session they asked for turned out) and one program-wide instance holding the statuses of the
// connection whose events currently reach the front end.
//
// Status records of one instance run one at a time through its transition gate: a connection's
// own gate, or for the program-wide instance the application's, so that a status record and a
// lifecycle transition never interleave. `updates` numbers every record, so a reader that noted
// the number before it asked for something accepts only a status recorded after it (an earlier
// "connected" is not the answer to a new login). Every "failed" opens the next failure number; an
// error belongs to the failure during which it arrives or, when it arrives earlier, to the next
// failed status, and any other status discards it. Two notifications wake every waiter: a reader
// subscribes first, then reads, then waits, so nothing recorded between its read and its wait is
// missed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ozmira_shared/async/fwd.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "state/transition_gate.hpp"

namespace ozmira_halvo::state::marketdata_state {

using ozmira_shared::nats::nats_payload::ConnectionReasonCode;
using ozmira_shared::nats::nats_payload::ConnectionStatus;

// The last recorded status; `failure` is the failure number of a failed status.
struct WsStatusCurrent {
    std::optional<std::uint64_t> failure;
    ConnectionStatus status = ConnectionStatus::connecting;
    std::optional<ConnectionReasonCode> reason;

    friend bool operator==(const WsStatusCurrent&, const WsStatusCurrent&) = default;
};

struct WsStatusSlot {
    std::optional<WsStatusCurrent> current;  // none until the first record
    std::uint64_t updates = 0;               // status records so far (saturating)
    std::uint64_t failures = 0;              // failed statuses so far (saturating)
};

// What `ws_status_get` reads: the number of records and the last status with its reason.
struct WsStatusReading {
    std::uint64_t updates = 0;
    std::optional<std::pair<ConnectionStatus, std::optional<ConnectionReasonCode>>> status;

    friend bool operator==(const WsStatusReading&, const WsStatusReading&) = default;
};

class BrokerWsStatusState {
public:
    // A connection's own instance has a gate of its own; the program-wide one is handed the
    // application's.
    explicit BrokerWsStatusState(
        std::shared_ptr<TransitionGate> gate = std::make_shared<TransitionGate>());
    ~BrokerWsStatusState();
    BrokerWsStatusState(const BrokerWsStatusState&) = delete;
    BrokerWsStatusState& operator=(const BrokerWsStatusState&) = delete;

    void record_ws_status(ConnectionStatus status,
                          std::optional<ConnectionReasonCode> reason = std::nullopt);
    void record_ws_error(ozmira_shared::error::ApiError error);

    WsStatusReading ws_status_get() const;
    // The last status when it is connected or failed.
    std::optional<WsStatusCurrent> ws_terminal_status() const;
    // The error recorded for exactly that failure number, if any; it stays recorded.
    std::optional<ozmira_shared::error::ApiError> ws_error_for_failure(std::uint64_t failure) const;

    // Receivers of the two notifications (a value that changes at every signal): after every
    // status record, and after an error is attached to a failure.
    ozmira_shared::async::WatchReceiver<std::uint64_t> status_changed() const;
    ozmira_shared::async::WatchReceiver<std::uint64_t> error_recorded() const;

private:
    struct FailureError {
        ozmira_shared::error::ApiError error;
        std::uint64_t failure = 0;
    };

    void attach_error(ozmira_shared::error::ApiError error, std::uint64_t failure);

    std::shared_ptr<TransitionGate> gate_;

    // The slot's lock is taken first and held while an error is filed against it, so that an
    // error that reads "not failed" reaches the pending slot before a failed status looks there;
    // the two error locks are never held together.
    mutable std::mutex status_mutex_;
    WsStatusSlot slot_;
    mutable std::mutex last_error_mutex_;
    std::optional<FailureError> last_error_;
    mutable std::mutex pending_error_mutex_;
    std::optional<ozmira_shared::error::ApiError> pending_error_;

    std::unique_ptr<ozmira_shared::async::Watch<std::uint64_t>> status_signal_;
    std::unique_ptr<ozmira_shared::async::Watch<std::uint64_t>> error_signal_;
};

}  // namespace ozmira_halvo::state::marketdata_state
