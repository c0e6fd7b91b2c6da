// The order alerts the program holds: empty at start-up, then what "order-alerts.json" kept.
#pragma once

#include <mutex>

#include "domain/tessaro_dm/order_alert_dm.hpp"

namespace ozmira_halvo::state::orders_state {

class OrderAlertState {
public:
    domain::tessaro_dm::OrderAlertSnapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return alerts_;
    }
    // Replaces the store's contents.
    void hydrate(domain::tessaro_dm::OrderAlertSnapshot alerts) {
        std::lock_guard lock(mutex_);
        alerts_ = std::move(alerts);
    }

private:
    mutable std::mutex mutex_;
    domain::tessaro_dm::OrderAlertSnapshot alerts_;
};

}  // namespace ozmira_halvo::state::orders_state
