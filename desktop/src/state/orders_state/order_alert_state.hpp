// The order alerts the program holds: empty at start-up, then what "order-alerts.json" kept.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "domain/tessaro_dm/order_alert_dm.hpp"

namespace ozmira_halvo::state::orders_state {

class OrderAlertState {
public:
    domain::tessaro_dm::OrderAlertSnapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return alerts_;
    }
    // A watching alert whose deadline has come (`now_ms` not before it) becomes active, stamped
    // with `now_ms` as a time-out, under the store's next sequence number; nothing otherwise.
    std::optional<domain::tessaro_dm::OrderAlertWithSeq> update(const std::string& alert_id,
                                                                std::uint64_t now_ms) {
        using domain::tessaro_dm::OrderAlertStatus;
        std::lock_guard lock(mutex_);
        for (auto& entry : alerts_.alerts) {
            auto& alert = entry.alert;
            if (alert.alert_id != alert_id) continue;
            if (alert.status != OrderAlertStatus::watching || now_ms < alert.deadline_ms)
                return std::nullopt;
            alert.status = OrderAlertStatus::active;
            alert.triggered_at_ms = now_ms;
            alert.latest_activity_at_ms = now_ms;
            alert.latest_activity_kind = domain::tessaro_dm::OrderAlertActivityKind::timeout;
            if (alerts_.last_seq < std::numeric_limits<std::uint64_t>::max()) ++alerts_.last_seq;
            entry.seq = alerts_.last_seq;
            return entry;
        }
        return std::nullopt;
    }
    // Stores a new alert under the store's next sequence number, its id made of its action, match
    // key, match value, creation time and that number joined by ":".
    domain::tessaro_dm::OrderAlertWithSeq register_alert(domain::tessaro_dm::OrderAlert alert);
    // An alert that is not yet resolved becomes resolved at `now_ms` for `reason`, under the
    // store's next sequence number; nothing for an unknown or already resolved alert.
    std::optional<domain::tessaro_dm::OrderAlertWithSeq> resolve(
        const std::string& alert_id, std::uint64_t now_ms,
        domain::tessaro_dm::OrderAlertResolveReason reason,
        std::optional<ozmira_shared::nats::nats_payload::CanonicalOrderStatus> latest_status);
    // Replaces the store's contents.
    void hydrate(domain::tessaro_dm::OrderAlertSnapshot alerts) {
        std::lock_guard lock(mutex_);
        alerts_ = std::move(alerts);
    }

private:
    std::uint64_t next_seq_locked() {
        if (alerts_.last_seq < std::numeric_limits<std::uint64_t>::max()) ++alerts_.last_seq;
        return alerts_.last_seq;
    }

    mutable std::mutex mutex_;
    domain::tessaro_dm::OrderAlertSnapshot alerts_;
};

}  // namespace ozmira_halvo::state::orders_state
