/*
 * Keeps order alerts in memory and moves them between watching, active, acknowledged and resolved.
 * Changes to a held alert follow one path under the exclusive lock: copy the held entry, edit the
 * copy, give it a fresh sequence number and pass it to `store_locked`, which keeps the main map,
 * the key index and the prune order in step. Alerts and order updates are turned into the same
 * kind of prefixed, scoped text keys, so matching is a lookup of equal strings. Closing an alert
 * takes it out of the index, after which order updates no longer reach it, though `resolve` can
 * still act on an acknowledged one by id.
 */
#include "state/orders_state/order_alert_state.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::orders_state {

namespace alert_dm = domain::tessaro_dm;
namespace np = ozmira_shared::nats::nats_payload;
using alert_dm::OrderAlert;
using alert_dm::OrderAlertStatus;
using alert_dm::OrderAlertWithSeq;
using ozmira_shared::utils::white_space::trim_white_space;

namespace {

// Serves as the ceiling for sequence numbers and also for deadlines, both of which stop there
// instead of wrapping round to small values.
constexpr std::uint64_t kMaxSeq = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxAlertTimeoutMs = 60'000;

// The wire name of an alert enumeration, as the alert id spells it.
template <class E>
std::string alert_enum_text(E value) {
    auto text = ozmira_shared::codec::write_text(value);
    // A failed encoding gives an empty name. The size check also keeps `size() - 2` from wrapping
    // below zero on a text too short to hold both quotes.
    if (!text || text->size() < 2) return {};
    return text->substr(1, text->size() - 2);  // without the quotes
}

// Decides where `store_locked` files an entry: open alerts go under their keys in `index_`, the
// others into `closed_`, from which pruning takes its victims. Counting another status as open
// would both expose it to order updates and shield it from pruning.
bool is_open(const OrderAlert& alert) {
    return alert.status == OrderAlertStatus::watching || alert.status == OrderAlertStatus::active;
}

// A closed alert's place in the prune order: oldest `createdAtMs` first, then by number (the id
// only keeps apart entries that a hydrated file gave the same time and number).
std::tuple<std::uint64_t, std::uint64_t, std::string_view> closed_key(
    const OrderAlertWithSeq& entry, std::string_view id) {
    // The result only views `id`, so a key that is to be kept in `closed_` must be built from the
    // map's own key. The `alert_id` inside an entry dies when that entry is replaced.
    return {entry.alert.created_at_ms, entry.seq, id};
}

// Identity strings kept each once, in order of first appearance (the lists are a handful long).
void add_identity(std::vector<std::string>& out, std::string_view prefix, std::string_view value) {
    const auto trimmed = trim_white_space(value);
    if (trimmed.empty()) return;
    std::string identity;
    identity.reserve(prefix.size() + trimmed.size());
    identity.append(prefix).append(trimmed);
    if (std::find(out.begin(), out.end(), identity) == out.end())
        out.push_back(std::move(identity));
}
void add_identity_if(std::vector<std::string>& out, std::string_view prefix,
                     const std::optional<std::string>& value) {
    if (value) add_identity(out, prefix, *value);
}

// Builds the unscoped half of the keys. A client order id match on "A1" with parent order "P9"
// gives "client:A1", "order:P9" and "related:P9". The parent id goes in under both prefixes so
// that the alert is reached by an update of the parent itself and by one of an order that names
// the parent as its related order.
std::vector<std::string> alert_identities(const OrderAlert& alert) {
    std::vector<std::string> out;
    const std::string_view match_prefix =
        alert.match_key == alert_dm::OrderAlertMatchKey::client_order_id ? "client:" : "original:";
    add_identity(out, match_prefix, std::string_view(alert.match_value));
    add_identity_if(out, "order:", alert.parent_order_id);
    add_identity_if(out, "related:", alert.parent_order_id);
    if (alert.parent_related_order_ids)
        for (const auto& id : *alert.parent_related_order_ids)
            add_identity(out, "related:", std::string_view(id));
    if (alert.child_client_order_ids)
        for (const auto& id : *alert.child_client_order_ids)
            add_identity(out, "client:", std::string_view(id));
    return out;
}

// A connection id that is empty scopes nothing, as if absent.
std::optional<std::string> key_scope(const std::optional<std::string>& connection_id) {
    // Alerts and orders both pass through here, so an empty connection id on one side and an
    // absent one on the other still lead to the same scope.
    if (!connection_id || connection_id->empty()) return std::nullopt;
    return connection_id;
}

// Appends the trimmed, non-blank value unless already there.
void add_distinct(std::optional<std::vector<std::string>>& list, std::string_view value) {
    const auto trimmed = trim_white_space(value);
    if (trimmed.empty()) return;
    // The list comes into being only once there is a value to put in it. A blank id therefore
    // leaves an absent list absent, and `apply_order_update` does not mistake it for a change when
    // it compares the alert with its earlier copy.
    if (!list) list.emplace();
    if (std::find(list->begin(), list->end(), trimmed) == list->end()) list->emplace_back(trimmed);
}

std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const auto trimmed = trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// `none` leaves the alert alone and uses no sequence number, `activity` records the update on a
// still open alert, and `resolve` closes it.
enum class UpdateEffect : std::uint8_t { none, activity, resolve };

// What an order update with `status` does to an open alert watching an `action`.
UpdateEffect update_effect(alert_dm::OrderAlertAction action,
                           std::optional<np::CanonicalOrderStatus> status) {
    using S = np::CanonicalOrderStatus;
    const bool cancel = action == alert_dm::OrderAlertAction::cancel;
    if (!status) return cancel ? UpdateEffect::none : UpdateEffect::activity;
    switch (*status) {
        case S::working:
        case S::cancelled:
            return UpdateEffect::resolve;
        case S::filled:
        case S::expired:
        case S::rejected:
        case S::armed:
        case S::bal_cancelled:
        case S::cancel_held_order:
        case S::external_cancelled:
        case S::completed:
        case S::paused:
        case S::parked:
            return cancel ? UpdateEffect::none : UpdateEffect::resolve;
        default:
            return cancel ? UpdateEffect::none : UpdateEffect::activity;
    }
}

bool shares_key(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& key : a)
        if (std::find(b.begin(), b.end(), key) != b.end()) return true;
    return false;
}

}  // namespace

OrderAlert new_order_alert(alert_dm::OrderAlertAction action,
                           alert_dm::OrderAlertMatchKey match_key, std::string_view match_value,
                           std::optional<std::string> client_order_id,
                           std::optional<std::string> original_order_id,
                           std::optional<std::string> account, std::optional<std::string> symbol,
                           std::optional<std::string> side, std::optional<std::string> order_type,
                           std::uint64_t timeout_ms, std::uint64_t now_ms) {
    OrderAlert alert;
    alert.action = action;
    alert.match_key = match_key;
    alert.match_value = std::string(trim_white_space(match_value));
    alert.client_order_id = std::move(client_order_id);
    alert.original_order_id = std::move(original_order_id);
    alert.account = std::move(account);
    alert.symbol = std::move(symbol);
    alert.side = std::move(side);
    alert.order_type = std::move(order_type);
    alert.status = OrderAlertStatus::watching;
    alert.created_at_ms = now_ms;
    // A time-out of 0 becomes 1 and one of 90,000 becomes 60,000, so with `now_ms` 1,000 the
    // latter gives a deadline of 61,000.
    const std::uint64_t timeout = std::clamp<std::uint64_t>(timeout_ms, 1, kMaxAlertTimeoutMs);
    // Compares before adding, because the unsigned sum would otherwise wrap to a small number and
    // the alert would count as overdue at once.
    alert.deadline_ms = now_ms > kMaxSeq - timeout ? kMaxSeq : now_ms + timeout;
    return alert;
}

// Crosses each account with each identity, so two accounts and three identities give up to six
// keys. The result depends on the alert alone, and `remove_index_locked` relies on that: it
// recomputes the keys of the held alert to find what was indexed for it.
std::vector<std::string> alert_identity_keys(const OrderAlert& alert) {
    const auto identities = alert_identities(alert);
    const auto scope = key_scope(alert.connection_id);
    std::vector<std::string> keys;
    const auto add_account = [&](const std::optional<std::string>& account) {
        for (const auto& identity : identities) {
            auto key = ozmira_shared::domain::orders::compose_key(scope, account, identity);
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(std::move(key));
        }
    };
    if (alert.accounts) {
        for (const auto& account : *alert.accounts) add_account(account);
    } else {
        add_account(alert.account);
    }
    return keys;
}

// The prefixes must stay the same as those in `alert_identities`, since the two sides meet only
// through equal text. The identities are already distinct here and there is a single account, so
// the keys are not checked for repeats.
std::vector<std::string> order_identity_keys(const np::Order& order) {
    std::vector<std::string> identities;
    add_identity_if(identities, "client:", order.client_order_id);
    add_identity_if(identities, "original:", order.original_order_id);
    add_identity_if(identities, "order:", order.order_id);
    add_identity_if(identities, "related:", order.related_order_id);
    if (order.process_status_child_client_order_ids)
        for (const auto& id : *order.process_status_child_client_order_ids)
            add_identity(identities, "client:", std::string_view(id));
    const auto scope = key_scope(order.connection_id);
    std::vector<std::string> keys;
    keys.reserve(identities.size());
    for (const auto& identity : identities)
        keys.push_back(
            ozmira_shared::domain::orders::compose_key(scope, order.trader_account, identity));
    return keys;
}

// Widens the set of keys an alert answers to. An alert first matched by its client order id also
// learns the order id, so a later update that carries only the order id still finds it. The caller
// has to store the alert again for the new keys to enter the index.
void merge_order_identities(OrderAlert& alert, const np::Order& order) {
    // The parent id is fixed by the first update that supplies one: the order's own id if it is
    // not blank, else its related id. Later updates never overwrite it.
    if (!alert.parent_order_id) {
        alert.parent_order_id = trimmed_non_blank(order.order_id);
        if (!alert.parent_order_id)
            alert.parent_order_id = trimmed_non_blank(order.related_order_id);
    }
    if (order.related_order_id)
        add_distinct(alert.parent_related_order_ids, *order.related_order_id);
    if (order.process_status_child_client_order_ids)
        for (const auto& id : *order.process_status_child_client_order_ids)
            add_distinct(alert.child_client_order_ids, id);
}

// The caller holds `mutex_` exclusively, which keeps two changes from drawing the same number. At
// the largest value the counter stays put rather than wrapping to 0.
std::uint64_t OrderAlertState::take_seq_locked() {
    const std::uint64_t seq = next_seq_;
    if (next_seq_ < kMaxSeq) ++next_seq_;
    return seq;
}

// Must be given the alert as it is held, before any edit, because changed ids or accounts would
// yield other keys and leave stale ones behind. Does nothing for a closed alert, which has no
// index entries.
void OrderAlertState::remove_index_locked(const OrderAlert& alert) {
    if (!is_open(alert)) return;
    for (const auto& key : alert_identity_keys(alert)) {
        auto found = index_.find(key);
        if (found == index_.end()) continue;
        found->second.erase(alert.alert_id);
        // Drops a key with its last alert, so that the index does not fill up with empty sets as
        // orders come and go.
        if (found->second.empty()) index_.erase(found);
    }
}

// The single way into the three containers, for new and changed alerts alike. The traces of the
// held version are removed first, using its old keys, old number and old status; only then is the
// new version filed. The caller holds the lock exclusively and has already set the entry's number.
void OrderAlertState::store_locked(OrderAlertWithSeq entry) {
    auto held = alerts_.find(entry.alert.alert_id);
    if (held != alerts_.end()) {
        remove_index_locked(held->second->alert);
        if (!is_open(held->second->alert)) closed_.erase(closed_key(*held->second, held->first));
    }
    // Has to run before the entry is moved into its shared handle below, since it still reads the
    // alert's keys and id.
    if (is_open(entry.alert))
        for (auto& key : alert_identity_keys(entry.alert))
            index_[std::move(key)].insert(entry.alert.alert_id);
    auto stored = std::make_shared<const OrderAlertWithSeq>(std::move(entry));
    if (held != alerts_.end()) {
        // Swaps the handle and keeps the map node, so the key text that `closed_` views stays
        // where it is. A snapshot that already took the old handle goes on reading the old
        // version.
        held->second = std::move(stored);
    } else {
        // The id is copied out first because `stored` itself is moved in the same call.
        std::string id = stored->alert.alert_id;
        held = alerts_.emplace(std::move(id), std::move(stored)).first;
    }
    // Uses `held->first`, whose text stays valid for as long as the map node exists, even when the
    // map rehashes.
    if (!is_open(held->second->alert)) closed_.insert(closed_key(*held->second, held->first));
}

// With 1,001 alerts of which three are closed, the oldest closed one goes and the loop ends. If
// all 1,001 are open, nothing goes and the store stays above its capacity.
void OrderAlertState::prune_locked() {
    // Closed alerts are in no index set.
    while (alerts_.size() > kOrderAlertCapacity && !closed_.empty()) {
        const auto oldest = closed_.begin();
        // The key's text lives in the map's node: copied before either entry goes.
        const std::string id(std::get<2>(*oldest));
        closed_.erase(oldest);
        alerts_.erase(id);
    }
}

// Wipes whatever later-state fields the caller passed in, but keeps `created_at_ms`, which becomes
// part of the id and of the sort order. The alert just added is open, so the prune that follows
// cannot drop it.
OrderAlertWithSeq OrderAlertState::register_alert(OrderAlert alert) {
    alert.triggered_at_ms.reset();
    alert.acknowledged_at_ms.reset();
    alert.resolved_at_ms.reset();
    alert.latest_activity_at_ms.reset();
    alert.resolve_reason.reset();
    alert.latest_activity_kind.reset();
    alert.status = OrderAlertStatus::watching;
    std::unique_lock lock(mutex_);
    const std::uint64_t seq = take_seq_locked();
    // The sequence number at the end tells apart two alerts for the same order and action created
    // in the same millisecond. It is also why the id can be built only after the number is taken
    // under the lock.
    alert.alert_id = alert_enum_text(alert.action) + ":" + alert_enum_text(alert.match_key) + ":" +
                     alert.match_value + ":" + std::to_string(alert.created_at_ms) + ":" +
                     std::to_string(seq);
    OrderAlertWithSeq stored{seq, std::move(alert)};
    store_locked(stored);
    prune_locked();
    return stored;
}

std::optional<OrderAlertWithSeq> OrderAlertState::acknowledge(const std::string& alert_id,
                                                              std::uint64_t now_ms) {
    std::unique_lock lock(mutex_);
    auto held = alerts_.find(alert_id);
    if (held == alerts_.end() || held->second->alert.status != OrderAlertStatus::active)
        return std::nullopt;
    OrderAlertWithSeq next = *held->second;
    next.alert.acknowledged_at_ms = now_ms;
    next.alert.status = OrderAlertStatus::acknowledged;
    // The fresh number is set before storing because it is part of the key under which the now
    // closed alert enters `closed_`.
    next.seq = take_seq_locked();
    store_locked(next);
    return next;
}

std::optional<OrderAlertWithSeq> OrderAlertState::activate_timed_out(const std::string& alert_id,
                                                                     std::uint64_t now_ms) {
    std::unique_lock lock(mutex_);
    auto held = alerts_.find(alert_id);
    // A deadline equal to `now_ms` has come: with a deadline of 61,000 the alert fires at 61,000
    // but not at 60,999. Checking the status under the lock means that an alert resolved or
    // acknowledged in the meantime is left alone and a repeated call gives nothing.
    if (held == alerts_.end() || held->second->alert.status != OrderAlertStatus::watching ||
        now_ms < held->second->alert.deadline_ms)
        return std::nullopt;
    OrderAlertWithSeq next = *held->second;
    next.alert.status = OrderAlertStatus::active;
    next.alert.triggered_at_ms = now_ms;
    next.alert.latest_activity_at_ms = now_ms;
    next.alert.latest_activity_kind = alert_dm::OrderAlertActivityKind::timeout;
    next.seq = take_seq_locked();
    store_locked(next);
    return next;
}

std::optional<OrderAlertWithSeq> OrderAlertState::resolve(
    const std::string& alert_id, std::uint64_t now_ms, alert_dm::OrderAlertResolveReason reason,
    std::optional<np::CanonicalOrderStatus> latest_status) {
    std::unique_lock lock(mutex_);
    auto held = alerts_.find(alert_id);
    // Acknowledged alerts pass this test as well as open ones. For those `store_locked` removes
    // the old place in the prune order and files them again under the new number.
    if (held == alerts_.end() || held->second->alert.status == OrderAlertStatus::resolved)
        return std::nullopt;
    OrderAlertWithSeq next = *held->second;
    next.alert.status = OrderAlertStatus::resolved;
    next.alert.resolved_at_ms = now_ms;
    next.alert.resolve_reason = reason;
    next.alert.latest_status = latest_status;
    next.seq = take_seq_locked();
    store_locked(next);
    return next;
}

std::vector<OrderAlertWithSeq> OrderAlertState::apply_order_update(const np::Order& order,
                                                                   std::uint64_t now_ms) {
    // Depends only on the argument, so it is worked out before the lock is taken.
    const auto order_keys = order_identity_keys(order);
    std::vector<OrderAlertWithSeq> changed;
    std::unique_lock lock(mutex_);
    std::vector<const OrderAlertWithSeq*> candidates;
    for (const auto& key : order_keys) {
        auto set = index_.find(key);
        if (set == index_.end()) continue;
        for (const auto& id : set->second) {
            auto held = alerts_.find(id);
            if (held == alerts_.end() || !is_open(held->second->alert)) continue;
            const OrderAlertWithSeq* candidate = held->second.get();
            // One alert can be reached through several keys, for example by client order id and by
            // order id, and must be handled just once.
            if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
                candidates.push_back(candidate);
        }
    }
    // One order for the changes, whatever the hash sets hold.
    std::sort(candidates.begin(), candidates.end(),
              [](const auto* a, const auto* b) { return a->seq < b->seq; });
    // The candidates are copied before any is stored. `store_locked` replaces handles and edits
    // the index sets, so a pointer into the store may not outlive the first change.
    std::vector<OrderAlertWithSeq> current;
    current.reserve(candidates.size());
    for (const auto* candidate : candidates) current.push_back(*candidate);
    for (auto& next : current) {
        if (!shares_key(alert_identity_keys(next.alert), order_keys)) continue;
        auto& alert = next.alert;
        switch (update_effect(alert.action, order.status)) {
            case UpdateEffect::none:
                continue;
            case UpdateEffect::resolve:
                merge_order_identities(alert, order);
                alert.status = OrderAlertStatus::resolved;
                alert.resolve_reason = alert_dm::OrderAlertResolveReason::expected_status;
                alert.resolved_at_ms = now_ms;
                alert.latest_status = order.status;
                break;
            case UpdateEffect::activity: {
                // The earlier copy is taken before any field is touched, to tell a real change
                // from a repeat of what the alert already holds.
                const OrderAlert before = alert;
                alert.latest_status = order.status;
                merge_order_identities(alert, order);
                if (alert.status == OrderAlertStatus::active) {
                    alert.latest_activity_at_ms = now_ms;
                    alert.latest_activity_kind =
                        alert_dm::OrderAlertActivityKind::matched_active_order;
                }
                // A watching alert that sees the same status and ids again ends here: it takes no
                // number and is not reported. An active alert normally goes on, because its
                // activity time has moved.
                if (alert == before) continue;
                break;
            }
        }
        // Numbers are drawn in the order of the old ones, so alerts 4 and 9 become 12 and 13 when
        // 12 is next.
        next.seq = take_seq_locked();
        store_locked(next);
        changed.push_back(std::move(next));
    }
    return changed;
}

std::vector<std::string> OrderAlertState::open_alerts_of_request(
    std::string_view connection_id, const std::vector<std::string>& accounts,
    alert_dm::OrderAlertAction action, const std::vector<std::string>& order_ids,
    std::uint64_t armed_by_ms) const {
    // The keys an alert of the request is indexed by: its match value, which is the request's
    // own order id, as its client or original order id.
    std::vector<std::string> identities;
    for (const auto& id : order_ids) {
        add_identity(identities, "client:", std::string_view(id));
        add_identity(identities, "original:", std::string_view(id));
    }
    const auto scope = key_scope(std::string(connection_id));
    // An alert keeps a request's one account trimmed and a strategy request's accounts as given.
    std::vector<std::string> keys;
    for (const auto& account : accounts) {
        for (const auto& identity : identities) {
            // Looks under both spellings of the account; when trimming changes nothing, the two
            // keys coincide and the second is dropped.
            for (std::string_view form : {std::string_view(account), trim_white_space(account)}) {
                auto key =
                    ozmira_shared::domain::orders::compose_key(scope, std::string(form), identity);
                if (std::find(keys.begin(), keys.end(), key) == keys.end())
                    keys.push_back(std::move(key));
            }
        }
    }
    std::vector<const OrderAlertWithSeq*> found;
    std::shared_lock lock(mutex_);
    for (const auto& key : keys) {
        auto set = index_.find(key);
        if (set == index_.end()) continue;
        for (const auto& id : set->second) {
            auto held = alerts_.find(id);
            if (held == alerts_.end()) continue;
            const OrderAlert& alert = held->second->alert;
            // An alert created exactly at `armed_by_ms` still counts; one created a millisecond
            // later belongs to a later request and is skipped.
            if (!is_open(alert) || alert.action != action || alert.created_at_ms > armed_by_ms)
                continue;
            if (std::find(found.begin(), found.end(), held->second.get()) == found.end())
                found.push_back(held->second.get());
        }
    }
    std::sort(found.begin(), found.end(),
              [](const auto* a, const auto* b) { return a->seq < b->seq; });
    std::vector<std::string> ids;
    ids.reserve(found.size());
    // The pointers in `found` are good only while the shared lock is held, which is why the ids
    // are copied out before returning.
    for (const auto* entry : found) ids.push_back(entry->alert.alert_id);
    return ids;
}

void OrderAlertState::hydrate(alert_dm::OrderAlertSnapshot snapshot) {
    std::unique_lock lock(mutex_);
    ++generation_;
    alerts_.clear();
    closed_.clear();
    index_.clear();
    // With `last_seq` 10 and alerts numbered 4 and 12, this starts at 11 and the loop raises it to
    // 13, so new numbers lie above every one loaded.
    std::uint64_t next = snapshot.last_seq < kMaxSeq ? snapshot.last_seq + 1 : kMaxSeq;
    for (auto& entry : snapshot.alerts) {
        next = std::max(next, entry.seq < kMaxSeq ? entry.seq + 1 : kMaxSeq);
        store_locked(std::move(entry));
    }
    next_seq_ = next;
    // Pruning waits until the whole snapshot is in, so the closed alerts dropped are the oldest of
    // all of them, whatever order they were listed in.
    prune_locked();
}

// `next_seq_` is left as it is, so alerts registered afterwards do not reuse numbers already
// handed out. The new generation makes `snapshot_of` refuse a number read before the clearing.
void OrderAlertState::clear() {
    std::unique_lock lock(mutex_);
    ++generation_;
    alerts_.clear();
    closed_.clear();
    index_.clear();
}

alert_dm::OrderAlertSnapshot OrderAlertState::snapshot() const {
    // Dereferencing is sound because `sorted_copy` returns nothing only for a generation that does
    // not match, and none is given here.
    return *sorted_copy(std::nullopt);
}

std::uint64_t OrderAlertState::generation() const {
    std::shared_lock lock(mutex_);
    return generation_;
}

std::optional<alert_dm::OrderAlertSnapshot> OrderAlertState::snapshot_of(
    std::uint64_t generation) const {
    return sorted_copy(generation);
}

std::optional<alert_dm::OrderAlertSnapshot> OrderAlertState::sorted_copy(
    std::optional<std::uint64_t> generation) const {
    // Only the entries' handles are taken under the lock: the persistence writer snapshots the
    // whole store after every change, and an order's alert waits for the lock on its way out.
    // Held entries never change, so they are sorted and copied after it is released.
    alert_dm::OrderAlertSnapshot out;
    std::vector<std::shared_ptr<const OrderAlertWithSeq>> held;
    {
        std::shared_lock lock(mutex_);
        // The check and the taking of the handles share one lock, so `hydrate` or `clear` cannot
        // slip in between and pair the old generation with other alerts.
        if (generation && *generation != generation_) return std::nullopt;
        // Read together with the handles, so the number and the alerts describe the same moment.
        out.last_seq = last_seq_locked();
        held.reserve(alerts_.size());
        for (const auto& [id, entry] : alerts_) held.push_back(entry);
    }
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
        if (a->alert.created_at_ms != b->alert.created_at_ms)
            return a->alert.created_at_ms < b->alert.created_at_ms;
        return a->seq < b->seq;
    });
    out.alerts.reserve(held.size());
    for (const auto& entry : held) out.alerts.push_back(*entry);
    return out;
}

std::size_t OrderAlertState::size() const {
    std::shared_lock lock(mutex_);
    return alerts_.size();
}

std::uint64_t OrderAlertState::last_seq() const {
    std::shared_lock lock(mutex_);
    return last_seq_locked();
}

}  // namespace ozmira_halvo::state::orders_state
