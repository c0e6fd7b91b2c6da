#include "state/orders_state/order_operation_state.hpp"

#include <vector>

namespace ozmira_halvo::state::orders_state {

namespace orders = ozmira_shared::domain::orders;

namespace {

bool amendment_finished(const orders::Amendment& amendment) {
    using orders::AmendmentPhase;
    switch (amendment.phase) {
        case AmendmentPhase::completed:
        case AmendmentPhase::target_met:
        case AmendmentPhase::original_filled:
        case AmendmentPhase::failed:
        case AmendmentPhase::withdrawn:
        case AmendmentPhase::unknown:
            return true;
        default:
            return amendment.withdrawn;
    }
}

void expire_if_pending(std::map<std::string, HandoffEntry>& entries, const std::string& id) {
    if (auto it = entries.find(id);
        it != entries.end() && it->second.state == HandoffState::pending)
        it->second.state = HandoffState::expired;
}

}  // namespace

bool OperationHandoffRegistry::register_amendment_handoffs(const orders::OrderOperation& operation,
                                                           std::uint64_t now_ms) {
    if (!operation.amendment) return true;
    const orders::Amendment& amendment = *operation.amendment;
    const std::string* ids[] = {&amendment.cancel_operation_id, &amendment.submit_operation_id};

    std::lock_guard lock(mutex_);
    std::vector<const std::string*> missing;
    for (const std::string* id : ids)
        if (!entries_.contains(*id) && (missing.empty() || *missing.front() != *id))
            missing.push_back(id);
    if (entries_.size() + missing.size() > kMaxEntries) {
        std::erase_if(entries_, [now_ms](const auto& e) { return e.second.deadline_ms <= now_ms; });
        if (entries_.size() + missing.size() > kMaxEntries) return false;
    }
    for (const std::string* id : missing)
        entries_.emplace(*id, HandoffEntry{HandoffState::pending, operation.identity.deadline_ms});
    if (amendment_finished(amendment))
        for (const std::string* id : ids) expire_if_pending(entries_, *id);
    return true;
}

bool OperationHandoffRegistry::is_claimed(const std::string& operation_id) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(operation_id);
    return it != entries_.end() && it->second.state == HandoffState::claimed;
}

bool OperationHandoffRegistry::expire_amendment_handoffs(const orders::OrderOperation& operation) {
    if (!operation.amendment) return false;
    std::lock_guard lock(mutex_);
    const auto submit = entries_.find(operation.amendment->submit_operation_id);
    const bool submit_claimed =
        submit != entries_.end() && submit->second.state == HandoffState::claimed;
    expire_if_pending(entries_, operation.amendment->cancel_operation_id);
    expire_if_pending(entries_, operation.amendment->submit_operation_id);
    return submit_claimed;
}

bool OperationHandoffRegistry::claim(const std::string& operation_id, std::uint64_t now_ms) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(operation_id);
    if (it == entries_.end()) return true;
    HandoffEntry& entry = it->second;
    if (entry.state != HandoffState::pending) return false;
    if (now_ms < entry.deadline_ms) {
        entry.state = HandoffState::claimed;
        return true;
    }
    entry.state = HandoffState::expired;
    return false;
}

std::size_t OperationHandoffRegistry::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace ozmira_halvo::state::orders_state
