/*
 * Records connection statuses and errors and pairs each failure with the error that explains it. A
 * status record numbers itself, clears the last error and takes whatever error is pending; an
 * error is filed at once if the current status is failed and otherwise waits as pending. Both
 * paths hold the status lock while they decide, and take an error lock only inside it. Waiters are
 * woken after these locks are released, so they can read at once.
 */
#include "state/marketdata_state/broker_ws_status_state.hpp"

#include <limits>

#include "ozmira_shared/async/watch.hpp"

namespace ozmira_halvo::state::marketdata_state {

namespace {

// Stops at the largest value, since wrapping to 0 would make a new record look older than earlier
// ones.
void saturating_increment(std::uint64_t& value) {
    if (value != std::numeric_limits<std::uint64_t>::max()) ++value;
}

void wake(ozmira_shared::async::Watch<std::uint64_t>& signal) {
    signal.send_modify([](std::uint64_t& n) { ++n; });
}

}  // namespace

BrokerWsStatusState::BrokerWsStatusState(std::shared_ptr<TransitionGate> gate)
    : gate_(std::move(gate)),
      status_signal_(std::make_unique<ozmira_shared::async::Watch<std::uint64_t>>(0)),
      error_signal_(std::make_unique<ozmira_shared::async::Watch<std::uint64_t>>(0)) {}

// Defined here, where watch.hpp makes Watch a complete type, as unique_ptr needs to delete it.
BrokerWsStatusState::~BrokerWsStatusState() = default;

// Takes last_error_mutex_ itself, so a caller must not hold it. An earlier error of the same
// failure is replaced.
void BrokerWsStatusState::attach_error(ozmira_shared::error::ApiError error,
                                       std::uint64_t failure) {
    std::lock_guard lock(last_error_mutex_);
    last_error_.emplace(FailureError{std::move(error), failure});
}

void BrokerWsStatusState::record_ws_status(ConnectionStatus status,
                                           std::optional<ConnectionReasonCode> reason) {
    const auto pass = gate_->enter(GateEntry::Mutation);
    bool error_attached = false;
    {
        std::lock_guard status_lock(status_mutex_);
        saturating_increment(slot_.updates);
        std::optional<std::uint64_t> failure;
        if (status == ConnectionStatus::failed) {
            saturating_increment(slot_.failures);
            // Read after the increment, so the first failure is number 1.
            failure = slot_.failures;
        }
        slot_.current = WsStatusCurrent{failure, status, reason};
        {
            std::lock_guard lock(last_error_mutex_);
            last_error_.reset();
        }
        // Taken out whatever the status is, so a "connected" discards an error that came before
        // it. If an error arrives while connecting and the first failed status follows, it is
        // filed under failure 1.
        std::optional<ozmira_shared::error::ApiError> pending;
        {
            std::lock_guard lock(pending_error_mutex_);
            pending.swap(pending_error_);
        }
        if (failure && pending) {
            attach_error(std::move(*pending), *failure);
            error_attached = true;
        }
    }
    if (error_attached) wake(*error_signal_);
    wake(*status_signal_);
}

void BrokerWsStatusState::record_ws_error(ozmira_shared::error::ApiError error) {
    bool attached = false;
    {
        // Held until the error is filed, so no new status can slip in between the check and the
        // filing.
        std::lock_guard status_lock(status_mutex_);
        const auto& current = slot_.current;
        if (current && current->status == ConnectionStatus::failed && current->failure) {
            attach_error(std::move(error), *current->failure);
            attached = true;
        } else {
            // The newer error wins.
            std::lock_guard lock(pending_error_mutex_);
            pending_error_ = std::move(error);
        }
    }
    if (attached) wake(*error_signal_);
}

// Count and status are copied under one lock, so they belong to the same record.
WsStatusReading BrokerWsStatusState::ws_status_get() const {
    std::lock_guard lock(status_mutex_);
    WsStatusReading reading{slot_.updates, std::nullopt};
    if (slot_.current) reading.status.emplace(slot_.current->status, slot_.current->reason);
    return reading;
}

std::optional<WsStatusCurrent> BrokerWsStatusState::ws_terminal_status() const {
    std::lock_guard lock(status_mutex_);
    const auto& current = slot_.current;
    if (!current || (current->status != ConnectionStatus::connected &&
                     current->status != ConnectionStatus::failed))
        return std::nullopt;
    return current;
}

// An older failure's number finds nothing once a later status has cleared its error.
std::optional<ozmira_shared::error::ApiError> BrokerWsStatusState::ws_error_for_failure(
    std::uint64_t failure) const {
    std::lock_guard lock(last_error_mutex_);
    if (!last_error_ || last_error_->failure != failure) return std::nullopt;
    return last_error_->error;
}

ozmira_shared::async::WatchReceiver<std::uint64_t> BrokerWsStatusState::status_changed() const {
    return status_signal_->subscribe();
}

ozmira_shared::async::WatchReceiver<std::uint64_t> BrokerWsStatusState::error_recorded() const {
    return error_signal_->subscribe();
}

}  // namespace ozmira_halvo::state::marketdata_state
