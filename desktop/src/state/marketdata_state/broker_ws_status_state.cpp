#include "state/marketdata_state/broker_ws_status_state.hpp"

#include "ozmira_shared/async/watch.hpp"

namespace ozmira_halvo::state::marketdata_state {

BrokerWsStatusState::BrokerWsStatusState()
    : status_signal_(std::make_unique<ozmira_shared::async::Watch<std::uint64_t>>(0)),
      error_signal_(std::make_unique<ozmira_shared::async::Watch<std::uint64_t>>(0)) {}

BrokerWsStatusState::~BrokerWsStatusState() = default;

void BrokerWsStatusState::record_status(ConnectionStatus status,
                                        std::optional<ConnectionReasonCode> reason) {
    std::uint64_t sequence = 0;
    bool error_attached = false;
    {
        // The status lock, then the error lock: the order every writer takes them in.
        std::lock_guard status_lock(status_mutex_);
        std::lock_guard error_lock(error_mutex_);
        status_ = status;
        reason_ = reason;
        sequence = ++sequence_;
        error_.reset();
        if (status == ConnectionStatus::failed) {
            ++failure_number_;
            if (pending_error_) {
                error_.emplace(failure_number_, std::move(*pending_error_));
                pending_error_.reset();
                error_attached = true;
            }
        } else {
            pending_error_.reset();
        }
    }
    status_signal_->send(sequence);
    if (error_attached) error_signal_->send_modify([](std::uint64_t& n) { ++n; });
}

void BrokerWsStatusState::record_error(ozmira_shared::error::ApiError error) {
    bool attached = false;
    {
        std::lock_guard status_lock(status_mutex_);
        std::lock_guard error_lock(error_mutex_);
        if (status_ == ConnectionStatus::failed) {
            error_.emplace(failure_number_, std::move(error));
            attached = true;
        } else {
            pending_error_ = std::move(error);
        }
    }
    if (attached) error_signal_->send_modify([](std::uint64_t& n) { ++n; });
}

std::pair<std::optional<ConnectionStatus>, std::optional<ConnectionReasonCode>>
BrokerWsStatusState::latest() const {
    std::lock_guard lock(status_mutex_);
    return {status_, reason_};
}

std::uint64_t BrokerWsStatusState::status_sequence() const {
    std::lock_guard lock(status_mutex_);
    return sequence_;
}

std::optional<BrokerWsStatusState::Settled> BrokerWsStatusState::ws_settled_status() const {
    std::lock_guard lock(status_mutex_);
    if (status_ != ConnectionStatus::connected && status_ != ConnectionStatus::failed)
        return std::nullopt;
    Settled settled{*status_, reason_, std::nullopt, sequence_};
    if (*status_ == ConnectionStatus::failed) settled.failure_number = failure_number_;
    return settled;
}

std::optional<ozmira_shared::error::ApiError> BrokerWsStatusState::ws_error_for_failure(
    std::uint64_t failure_number) const {
    std::lock_guard lock(error_mutex_);
    if (!error_ || error_->first != failure_number) return std::nullopt;
    return error_->second;
}

ozmira_shared::async::WatchReceiver<std::uint64_t> BrokerWsStatusState::status_changes() const {
    return status_signal_->subscribe();
}

ozmira_shared::async::WatchReceiver<std::uint64_t> BrokerWsStatusState::error_changes() const {
    return error_signal_->subscribe();
}

}  // namespace ozmira_halvo::state::marketdata_state
