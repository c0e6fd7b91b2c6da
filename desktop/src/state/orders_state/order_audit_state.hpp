// The order audit trail the program holds while it runs: the newest events (at most the
// capacity), each with the trail's sequence number, and the audit ids it already knows (an event
// is kept once).
//
// Numbers start at 1, so that `lastSeq` 0 means an empty trail to a page that holds the empty
// snapshot: a first event numbered 0 would look already seen. The next number only grows (it
// stays at the largest value once there), also across `clear`.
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

    explicit OrderAuditState(std::uint64_t next_seq = 1, std::size_t capacity = kDefaultMaxEvents)
        : next_seq_(next_seq), capacity_(capacity) {}

    // Trims the audit id; a blank or already known id gives nothing. Otherwise the event gets the
    // next sequence number and is kept (the oldest events dropped past the capacity; a dropped id
    // may come again).
    std::optional<dtos::orders_dtos::OrderAuditEvent> append(
        dtos::orders_dtos::OrderAuditEventInput event);
    // Adds events read back from the day files, oldest first, keeping their own numbers (their ids
    // trimmed; blank and known ids dropped); numbering then continues after the highest. The
    // number of events taken in, counted before the oldest are cut to the capacity.
    std::size_t hydrate(std::vector<dtos::orders_dtos::OrderAuditEvent> events);
    // The held events that pass the filter, oldest first; with a `limit`, the newest that many.
    dtos::orders_dtos::OrderAuditSnapshot snapshot(
        const dtos::orders_dtos::OrderAuditFilter& filter) const;
    // Forgets every event and id (the signed-in profile's trail leaves with it); the numbering
    // goes on where it was.
    void clear();

    std::vector<dtos::orders_dtos::OrderAuditEvent> events() const;
    std::uint64_t next_seq() const;
    // The last number handed out: next minus one, 0 before any.
    std::uint64_t last_seq() const;

private:
    void trim_to_capacity();
    std::uint64_t last_seq_locked() const { return next_seq_ == 0 ? 0 : next_seq_ - 1; }

    mutable std::shared_mutex mutex_;
    std::deque<dtos::orders_dtos::OrderAuditEvent> events_;
    std::unordered_set<std::string> known_ids_;
    std::uint64_t next_seq_;
    std::size_t capacity_;
};

}  // namespace ozmira_halvo::state::orders_state
