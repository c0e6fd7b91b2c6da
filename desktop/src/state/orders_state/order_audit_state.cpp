/*
 * Keeps a bounded trail of order audit events in which no two held events share an audit id.
 * `append` and `hydrate` both trim the id, turn away blank or already held ones, move the sequence
 * counter on and then drop the oldest events beyond the capacity. `events_` and `known_ids_` must
 * change together under the exclusive lock, while the readers share it and return copies.
 */
#include "state/orders_state/order_audit_state.hpp"

#include <limits>
#include <mutex>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::orders_state {

using dtos::orders_dtos::OrderAuditEvent;
using dtos::orders_dtos::OrderAuditEventInput;
using dtos::orders_dtos::OrderAuditFilter;
using dtos::orders_dtos::OrderAuditSnapshot;

namespace {

constexpr std::uint64_t kLargestSeq = std::numeric_limits<std::uint64_t>::max();

// Stops at the largest value, so the counter never wraps to 0.
std::uint64_t after(std::uint64_t seq) {
    return seq == kLargestSeq ? seq : seq + 1;
}

void trim_audit_id(std::string& id) {
    const auto trimmed = ozmira_shared::utils::white_space::trim_white_space(id);
    if (trimmed.size() != id.size()) id = std::string(trimmed);
}

}  // namespace

std::optional<OrderAuditEvent> OrderAuditState::append(OrderAuditEventInput event) {
    trim_audit_id(event.audit_id);
    // Refused events, whether blank or duplicate, return before a number is used, so they leave no
    // gap in the numbering.
    if (event.audit_id.empty()) return std::nullopt;
    std::unique_lock lock(mutex_);
    if (known_ids_.contains(event.audit_id)) return std::nullopt;
    OrderAuditEvent stored{next_seq_, std::move(event)};
    next_seq_ = after(next_seq_);
    known_ids_.insert(stored.input.audit_id);
    events_.push_back(stored);
    trim_to_capacity();
    return stored;
}

// Adds to what is already held instead of replacing it, and the events keep their own numbers. The
// count returned is of events accepted, before trimming to capacity.
std::size_t OrderAuditState::hydrate(std::vector<OrderAuditEvent> events) {
    std::unique_lock lock(mutex_);
    std::size_t taken = 0;
    for (auto& event : events) {
        trim_audit_id(event.input.audit_id);
        if (event.input.audit_id.empty() || known_ids_.contains(event.input.audit_id)) continue;
        // Only ever raises the counter: an event numbered 7 moves it from 5 to 8, while one
        // numbered 3 leaves it alone.
        if (after(event.seq) > next_seq_) next_seq_ = after(event.seq);
        known_ids_.insert(event.input.audit_id);
        events_.push_back(std::move(event));
        ++taken;
    }
    trim_to_capacity();
    return taken;
}

OrderAuditSnapshot OrderAuditState::snapshot(const OrderAuditFilter& filter) const {
    std::shared_lock lock(mutex_);
    // The matches are found first and only those kept are copied: a `limit` of 10 over a full
    // trail copies 10 events, not every match.
    const dtos::orders_dtos::OrderAuditMatcher matches(filter);
    std::vector<const OrderAuditEvent*> matched;
    for (const auto& event : events_)
        if (matches(event)) matched.push_back(&event);
    std::size_t first = 0;
    // The limit keeps the newest matches: 25 matches with a limit of 10 start at index 15, and a
    // limit of 0 gives no events.
    if (filter.limit && *filter.limit < matched.size())
        first = matched.size() - static_cast<std::size_t>(*filter.limit);
    OrderAuditSnapshot snapshot;
    snapshot.last_seq = last_seq_locked();
    snapshot.events.reserve(matched.size() - first);
    for (std::size_t i = first; i < matched.size(); ++i) snapshot.events.push_back(*matched[i]);
    return snapshot;
}

// The counter stays, so later events continue the numbering, while ids seen before may be appended
// again.
void OrderAuditState::clear() {
    std::unique_lock lock(mutex_);
    events_.clear();
    known_ids_.clear();
}

std::vector<OrderAuditEvent> OrderAuditState::events() const {
    std::shared_lock lock(mutex_);
    return {events_.begin(), events_.end()};
}

std::uint64_t OrderAuditState::next_seq() const {
    std::shared_lock lock(mutex_);
    return next_seq_;
}

std::uint64_t OrderAuditState::last_seq() const {
    std::shared_lock lock(mutex_);
    return last_seq_locked();
}

void OrderAuditState::trim_to_capacity() {
    while (events_.size() > capacity_) {
        // The id is erased while the event still exists to supply it. From then on an event with
        // that id is accepted as new.
        known_ids_.erase(events_.front().input.audit_id);
        events_.pop_front();
    }
}

}  // namespace ozmira_halvo::state::orders_state
