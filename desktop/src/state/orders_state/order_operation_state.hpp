// The hand-off registry of the two operations every amendment reserves in advance (the cancel of
// the original order and the child submission): each may be handed to a worker at most once, and
// never after its amendment was withdrawn or finished. Ordinary operations have no entry and are
// never refused.
//
// One mutex guards the map, held only for a lookup or an update of at most two entries (and one
// scan when a full registry drops entries past their deadline). A claim and an expiry of the same
// id are therefore never both successful: whichever comes first wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "ozmira_shared/domain/orders/operation.hpp"

namespace ozmira_halvo::state::orders_state {

enum class HandoffState : std::uint8_t { pending, claimed, expired };

struct HandoffEntry {
    HandoffState state = HandoffState::pending;
    std::uint64_t deadline_ms = 0;  // the amendment parent's deadline, Unix milliseconds

    friend bool operator==(const HandoffEntry&, const HandoffEntry&) = default;
};

class OperationHandoffRegistry {
public:
    static constexpr std::size_t kMaxEntries = 20'000;

    // Registers the cancel and submit ids of the operation's amendment as pending until the
    // operation's deadline (an id already known keeps its state and deadline), then expires what
    // is still pending when the amendment is finished. Nothing to do without an amendment. When
    // the new ids would take the registry past its limit, entries whose deadline is at or before
    // `now_ms` are dropped first; still too many: nothing changes and the answer is false.
    bool register_amendment_handoffs(const ozmira_shared::domain::orders::OrderOperation& operation,
                                     std::uint64_t now_ms);
    bool is_claimed(const std::string& operation_id) const;
    // Whether the amendment's submit operation was already claimed; then expires both ids where
    // they are still pending. False, and nothing changes, without an amendment.
    bool expire_amendment_handoffs(const ozmira_shared::domain::orders::OrderOperation& operation);
    // The last check before an operation is published: no entry grants; a pending entry before
    // its deadline becomes claimed and grants; a pending one at or past it becomes expired and
    // refuses; a claimed or expired one refuses.
    bool claim(const std::string& operation_id, std::uint64_t now_ms);

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, HandoffEntry> entries_;
};

}  // namespace ozmira_halvo::state::orders_state
