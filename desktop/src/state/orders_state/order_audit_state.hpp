// The order audit trail the program holds while it runs: the newest events (at most `max_events`),
// each with the trail's sequence number, and the audit ids it already knows (an event is kept
// once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "dtos/orders_dtos/order_audit_dto.hpp"

namespace ozmira_halvo::state::orders_state {

class OrderAuditState {
public:
    static constexpr std::size_t kDefaultMaxEvents = 50'000;

    explicit OrderAuditState(std::uint64_t next_seq = 0, std::size_t max_events = kDefaultMaxEvents)
        : next_seq_(next_seq), max_events_(max_events) {}

    // Trims the audit id; a blank or already known id gives nothing. Otherwise the event gets the
    // next sequence number and is kept (the oldest events dropped past the maximum).
    std::optional<dtos::orders_dtos::OrderAuditEvent> append(
        dtos::orders_dtos::OrderAuditEventInput event);
    // Adds events read back at start-up, oldest first, keeping their own numbers; numbering then
    // continues after the highest. The number of events added.
    std::size_t hydrate(std::vector<dtos::orders_dtos::OrderAuditEvent> events);
    std::vector<dtos::orders_dtos::OrderAuditEvent> events() const;
    std::uint64_t next_seq() const;

private:
    void cut_to_maximum();

    mutable std::shared_mutex mutex_;
    std::deque<dtos::orders_dtos::OrderAuditEvent> events_;
    std::unordered_set<std::string> known_ids_;
    std::uint64_t next_seq_;
    std::size_t max_events_;
};

}  // namespace ozmira_halvo::state::orders_state
