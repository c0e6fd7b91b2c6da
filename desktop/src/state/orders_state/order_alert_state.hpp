// The order alerts the program holds: every alert by its id, open or closed, and an index of the
// open ones by the order identities that concern them, so that an order update reaches only its
// own alerts. Every change takes the store's next sequence number; numbers start at 1, so that
// `lastSeq` 0 means an empty store to a page holding the empty snapshot. The store performs no
// I/O and emits nothing: each change hands back copies, which the caller shows and persists once
// the lock is released.
//
// At most 1,000 alerts stay after an operation that adds some; the oldest closed ones (acknowledged
// or resolved) go first. Open alerts are never dropped: each is a warning about an order whose
// answer has not come, and the store may then hold more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace ozmira_halvo::state::orders_state {

inline constexpr std::size_t kOrderAlertCapacity = 1'000;

// A fresh watching alert, created at `now_ms` and due after the time-out (kept within
// 1..60000 ms, the deadline saturating), matched by the trimmed `match_value`; not stored.
domain::tessaro_dm::OrderAlert new_order_alert(
    domain::tessaro_dm::OrderAlertAction action, domain::tessaro_dm::OrderAlertMatchKey match_key,
    std::string_view match_value, std::optional<std::string> client_order_id,
    std::optional<std::string> original_order_id, std::optional<std::string> account,
    std::optional<std::string> symbol, std::optional<std::string> side,
    std::optional<std::string> order_type, std::uint64_t timeout_ms, std::uint64_t now_ms);

// The scoped keys an alert is reached by: for each of its accounts (its account list when it has
// one, an empty list giving none; else its one account, or ""), each identity of the alert
// ("client:"/"original:" of its match value, "order:" and "related:" of its parent order id,
// "related:" of each related id, "client:" of each child client order id; trimmed, blank ones
// left out, each once), scoped by its connection.
std::vector<std::string> alert_identity_keys(const domain::tessaro_dm::OrderAlert& alert);
// The scoped keys of an order update: its client, original, order and related ids and its child
// client order ids, scoped by its connection and trading account.
std::vector<std::string> order_identity_keys(const ozmira_shared::nats::nats_payload::Order& order);
// Takes the order's ids into the alert: its parent order id when it has none yet, the related id
// and the child client order ids, each once (trimmed, blank ones ignored).
void merge_order_identities(domain::tessaro_dm::OrderAlert& alert,
                            const ozmira_shared::nats::nats_payload::Order& order);

class OrderAlertState {
public:
    // All alerts, oldest `createdAtMs` first (equal times by sequence number), with `lastSeq`.
    domain::tessaro_dm::OrderAlertSnapshot snapshot() const;
    // Which alerts the store holds: a new number each time it is given others (`hydrate`) or
    // emptied (`clear`).
    std::uint64_t generation() const;
    // The snapshot, while the store still holds the alerts of `generation`; none after.
    std::optional<domain::tessaro_dm::OrderAlertSnapshot> snapshot_of(
        std::uint64_t generation) const;
    // Stores a new watching alert (its time stamps of later states cleared) under the next
    // number, its id made of its action, match key, match value, creation time and that number
    // joined by ":".
    domain::tessaro_dm::OrderAlertWithSeq register_alert(domain::tessaro_dm::OrderAlert alert);
    // An active alert becomes acknowledged at `now_ms`; nothing for any other.
    std::optional<domain::tessaro_dm::OrderAlertWithSeq> acknowledge(const std::string& alert_id,
                                                                     std::uint64_t now_ms);
    // A watching alert whose deadline has come (`now_ms` not before it) becomes active, stamped
    // with `now_ms` as a time-out; nothing otherwise.
    std::optional<domain::tessaro_dm::OrderAlertWithSeq> activate_timed_out(
        const std::string& alert_id, std::uint64_t now_ms);
    // An alert that is not yet resolved becomes resolved at `now_ms` for `reason`, its latest
    // status set to `latest_status` (none clears it); nothing for an unknown or resolved alert.
    std::optional<domain::tessaro_dm::OrderAlertWithSeq> resolve(
        const std::string& alert_id, std::uint64_t now_ms,
        domain::tessaro_dm::OrderAlertResolveReason reason,
        std::optional<ozmira_shared::nats::nats_payload::CanonicalOrderStatus> latest_status);
    // The open alerts the order concerns: resolved when its status is one the request waits for,
    // else its status and ids recorded (and, for an active alert, the activity). The alerts that
    // changed, in the order of their previous sequence numbers.
    std::vector<domain::tessaro_dm::OrderAlertWithSeq> apply_order_update(
        const ozmira_shared::nats::nats_payload::Order& order, std::uint64_t now_ms);
    // The open alerts armed, no later than `armed_by_ms`, for a request of `action` on the
    // connection that names one of `order_ids` (the alert's client or original order id) for one
    // of `accounts`: their ids, in the order of their sequence numbers.
    std::vector<std::string> open_alerts_of_request(std::string_view connection_id,
                                                    const std::vector<std::string>& accounts,
                                                    domain::tessaro_dm::OrderAlertAction action,
                                                    const std::vector<std::string>& order_ids,
                                                    std::uint64_t armed_by_ms) const;
    // Replaces the store's contents with the snapshot's alerts (each keeping its number);
    // numbering goes on after the greater of `lastSeq` and the highest number held.
    void hydrate(domain::tessaro_dm::OrderAlertSnapshot snapshot);
    // Forgets every alert (the signed-in profile's alerts leave with it); the numbering goes on
    // where it was.
    void clear();

    std::size_t size() const;
    // The last number handed out: next minus one, 0 before any.
    std::uint64_t last_seq() const;

private:
    // All alerts in the snapshot's order; none when `generation` names one the store left.
    std::optional<domain::tessaro_dm::OrderAlertSnapshot> sorted_copy(
        std::optional<std::uint64_t> generation) const;
    std::uint64_t take_seq_locked();
    void store_locked(domain::tessaro_dm::OrderAlertWithSeq entry);
    void remove_index_locked(const domain::tessaro_dm::OrderAlert& alert);
    void prune_locked();
    std::uint64_t last_seq_locked() const { return next_seq_ == 0 ? 0 : next_seq_ - 1; }

    mutable std::shared_mutex mutex_;
    // Each entry is replaced whole on a change, never changed in place: a snapshot takes the
    // handles under the lock and copies the alerts after it.
    std::unordered_map<std::string, std::shared_ptr<const domain::tessaro_dm::OrderAlertWithSeq>>
        alerts_;
    std::unordered_map<std::string, std::unordered_set<std::string>> index_;  // open alerts only
    // The closed alerts in the order a prune drops them (oldest first); each id views the text of
    // its key in `alerts_`, so an entry leaves here before it leaves there.
    std::set<std::tuple<std::uint64_t, std::uint64_t, std::string_view>> closed_;
    std::uint64_t next_seq_ = 1;
    std::uint64_t generation_ = 0;
};

}  // namespace ozmira_halvo::state::orders_state
