#include "state/orders_state/order_audit_state.hpp"

#include <limits>
#include <mutex>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::orders_state {

std::optional<dtos::orders_dtos::OrderAuditEvent> OrderAuditState::append(
    dtos::orders_dtos::OrderAuditEventInput event) {
    event.audit_id =
        std::string(ozmira_shared::utils::white_space::trim_white_space(event.audit_id));
    if (event.audit_id.empty()) return std::nullopt;
    std::unique_lock lock(mutex_);
    if (known_ids_.contains(event.audit_id)) return std::nullopt;
    dtos::orders_dtos::OrderAuditEvent stored{next_seq_, std::move(event)};
    if (next_seq_ != std::numeric_limits<std::uint64_t>::max()) ++next_seq_;
    known_ids_.insert(stored.input.audit_id);
    events_.push_back(stored);
    cut_to_maximum();
    return stored;
}

std::size_t OrderAuditState::hydrate(std::vector<dtos::orders_dtos::OrderAuditEvent> events) {
    std::unique_lock lock(mutex_);
    std::size_t added = 0;
    for (auto& event : events) {
        event.input.audit_id =
            std::string(ozmira_shared::utils::white_space::trim_white_space(event.input.audit_id));
        if (event.input.audit_id.empty() || known_ids_.contains(event.input.audit_id)) continue;
        if (event.seq >= next_seq_)
            next_seq_ =
                event.seq == std::numeric_limits<std::uint64_t>::max() ? event.seq : event.seq + 1;
        known_ids_.insert(event.input.audit_id);
        events_.push_back(std::move(event));
        ++added;
    }
    cut_to_maximum();
    return added;
}

std::vector<dtos::orders_dtos::OrderAuditEvent> OrderAuditState::events() const {
    std::shared_lock lock(mutex_);
    return {events_.begin(), events_.end()};
}

std::uint64_t OrderAuditState::next_seq() const {
    std::shared_lock lock(mutex_);
    return next_seq_;
}

void OrderAuditState::cut_to_maximum() {
    while (events_.size() > max_events_) {
        known_ids_.erase(events_.front().input.audit_id);
        events_.pop_front();
    }
}

}  // namespace ozmira_halvo::state::orders_state
