#include "state/orders_state/order_alert_state.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_halvo::state::orders_state {

namespace alert_dm = domain::tessaro_dm;

namespace {

// The wire name of an alert enumeration, as the alert id spells it.
template <class E>
std::string alert_enum_text(E value) {
    auto text = ozmira_shared::codec::write_text(value);
    if (!text || text->size() < 2) return {};
    return text->substr(1, text->size() - 2);  // without the quotes
}

}  // namespace

alert_dm::OrderAlertWithSeq OrderAlertState::register_alert(alert_dm::OrderAlert alert) {
    std::lock_guard lock(mutex_);
    const std::uint64_t seq = next_seq_locked();
    alert.alert_id = alert_enum_text(alert.action) + ":" + alert_enum_text(alert.match_key) + ":" +
                     alert.match_value + ":" + std::to_string(alert.created_at_ms) + ":" +
                     std::to_string(seq);
    alerts_.alerts.push_back({seq, std::move(alert)});
    return alerts_.alerts.back();
}

std::optional<alert_dm::OrderAlertWithSeq> OrderAlertState::resolve(
    const std::string& alert_id, std::uint64_t now_ms, alert_dm::OrderAlertResolveReason reason,
    std::optional<ozmira_shared::nats::nats_payload::CanonicalOrderStatus> latest_status) {
    std::lock_guard lock(mutex_);
    for (auto& entry : alerts_.alerts) {
        auto& alert = entry.alert;
        if (alert.alert_id != alert_id) continue;
        if (alert.status == alert_dm::OrderAlertStatus::resolved) return std::nullopt;
        alert.status = alert_dm::OrderAlertStatus::resolved;
        alert.resolved_at_ms = now_ms;
        alert.resolve_reason = reason;
        alert.latest_status = latest_status;
        entry.seq = next_seq_locked();
        return entry;
    }
    return std::nullopt;
}

}  // namespace ozmira_halvo::state::orders_state
