/*
 * Keeps the order book together with what operations add to it: amendments laid over orders and
 * markers for outcomes still unknown. Worker updates are merged, checked for lateness and stored
 * under a client order id key, while alias and CTP indexes lead other ids back to that key. An
 * operation is applied by `prepare_operation_apply` and then repeated `apply_operation_event`
 * calls, with the lock released between them; a reset generation and a connection epoch end work
 * that has gone stale. Readers get views built from an entry, the overlays and the sequence floor.
 * One shared mutex guards it all, and the private helpers expect it to be held.
 */
#include "state/orders_state/order_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <mutex>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/date.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "state/orders_state/order_time.hpp"

namespace ozmira_halvo::state::orders_state {

namespace np = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;
using ozmira_shared::error::ApiError;
using ozmira_shared::utils::white_space::trim_white_space;
using Status = np::CanonicalOrderStatus;

namespace {

constexpr const char* kOrderStateLog = "ozmira_halvo::state::orders_state::order_state";

// Stays at the largest value instead of wrapping to 0, which would make new changes look older
// than everything already handed out.
void saturating_increment(std::uint64_t& counter) {
    if (counter != UINT64_MAX) ++counter;
}

// Filled, cancelled and rejected: a CTP update never brings such an order back to life.
bool ctp_terminal(const std::optional<Status>& status) {
    return status && (*status == Status::filled || *status == Status::cancelled ||
                      *status == Status::rejected);
}

// Every status past submission: a late "submitted" must not overwrite it.
bool progressed(const std::optional<Status>& status) {
    // An order without a status has not progressed, so a "submitted" may still fill it in.
    if (!status) return false;
    switch (*status) {
        case Status::submitted:
        case Status::queued:
        case Status::sent:
        case Status::others:
            return false;
        default:
            return true;
    }
}

// A later CTP update knows the order only by its six-part identity: it takes the stored client
// order id, never loses fills it does not report, never revives an ended order, and keeps the
// stored order's time when it brings none (the broker's order records carry none: an order read
// again after a login keeps the time the program knew it by).
void merge_ctp_update(np::Order& incoming, const np::Order& stored) {
    // Taking the stored client order id makes `order_entry_key` lead back to the stored entry;
    // otherwise the same order would be kept twice.
    incoming.client_order_id = stored.client_order_id;
    // The five time fields are taken over together, so the effective time comes out as the stored
    // one and the update is not dropped as older.
    if (!order_effective_time_ms(incoming)) {
        incoming.exchange_update_time = stored.exchange_update_time;
        incoming.last_updated_time = stored.last_updated_time;
        incoming.submit_time = stored.submit_time;
        incoming.insert_time = stored.insert_time;
        incoming.timestamp = stored.timestamp;
    }
    const std::int32_t incoming_filled = incoming.amount_filled.value_or(0);
    const std::int32_t stored_filled = stored.amount_filled.value_or(0);
    // The average price goes with the quantity it was computed for: if 5 lots are stored and the
    // update reports 3, both the 5 and its price stay.
    if (stored_filled > incoming_filled) {
        incoming.amount_filled = stored.amount_filled;
        incoming.average_price = stored.average_price;
    } else if (stored_filled == incoming_filled && !incoming.average_price) {
        incoming.average_price = stored.average_price;
    }
    const std::int32_t filled = incoming.amount_filled.value_or(0);
    // The one change of status an ended order accepts: a stored cancel followed by a report of
    // "filled" becomes filled, with nothing remaining.
    if (ctp_terminal(stored.status) && incoming.status == Status::filled) {
        incoming.remaining_qty = 0;
        return;
    }
    if (ctp_terminal(stored.status)) incoming.status = stored.status;
    if (ctp_terminal(incoming.status)) {
        incoming.remaining_qty = 0;
    } else if (filled > 0) {
        // A live order with fills is shown as part filled whatever status came in: 10 lots with 4
        // filled leave 6. The floor at 0 covers a filled quantity above the lots.
        incoming.status = Status::part_filled;
        if (incoming.lots) incoming.remaining_qty = std::max(*incoming.lots - filled, 0);
    }
}

ApiError identity_incomplete_error() {
    return ozmira_shared::error::api_error_from_code("OR0001")
        .with_message(
            "order identity is incomplete: requires client_order_id and an account for scoped "
            "orders")
        .with_key("OR0001.identityIncomplete");
}

// Unlike the registry's test of a finished amendment, `unknown` is left out: a child may exist
// then, so its overlay must stay.
bool ends_chain_without_child(orders::AmendmentPhase phase) {
    using P = orders::AmendmentPhase;
    return phase == P::completed || phase == P::target_met || phase == P::original_filled ||
           phase == P::failed || phase == P::withdrawn;
}

// Lookups use views to avoid copying text; a key that is stored needs its own strings, since the
// order or operation behind the view may go away.
OrderAliasKey owned(const OrderAliasKeyView& key) {
    return {std::string(key.connection_id), std::string(key.trader_account),
            std::string(key.order_id)};
}

// The alias keys an operation names: every account with every order id, accounts outside.
template <class Visit>
void for_each_operation_alias(const orders::OrderOperation& operation, Visit&& visit) {
    const auto& identity = operation.identity;
    for (const auto& account : identity.accounts)
        for (const auto& order_id : identity.order_ids)
            visit(OrderAliasKeyView{identity.target.connection_id, account, order_id}, account);
}

}  // namespace

// Compares in order, duplicates included. The same ids in other fields count as different, which
// costs a needless reindex but leaves the index right.
bool OrderState::same_aliases(const OrderAliases& a, const OrderAliases& b) {
    return a.count == b.count && std::equal(a.begin(), a.end(), b.begin());
}

// The running hash is mixed in at each step, so it matters which field a text stands in and not
// just which texts occur.
std::size_t OrderState::AliasHash::operator()(const OrderAliasKeyView& key) const noexcept {
    const std::hash<std::string_view> hash;
    std::size_t h = hash(key.connection_id);
    h ^= hash(key.trader_account) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= hash(key.order_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// Gives up to three keys, in the order client, order and original id; equal ids give equal keys.
// The keys are views into `order`, so it must outlive them and not be moved from meanwhile.
// Without a connection or an account there are none, and no operation can find the order through
// the index.
OrderState::OrderAliases OrderState::aliases_of(const np::Order& order) {
    OrderAliases aliases;
    if (!order.connection_id || !order.trader_account) return aliases;
    for (const auto* id : {&order.client_order_id, &order.order_id, &order.original_order_id})
        if (*id)
            aliases.keys[aliases.count++] = {*order.connection_id, *order.trader_account, **id};
    return aliases;
}

// ---- views ----

OrderWithSeq OrderState::entry_view(const OrderEntry& entry, const PreviousView* previous) const {
    // An entry last changed before the floor is shown with the floor's number: with an entry at 3
    // and a floor of 8 the view carries 8, so a change of overlays reaches all orders without
    // rewriting them.
    OrderWithSeq view{std::max(entry.seq, seq_floor_), entry.order, std::nullopt};
    const OrderAliases aliases = aliases_of(entry.order);
    if (!amendment_overlay_.empty()) {
        for (const auto& alias : aliases)
            if (auto it = amendment_overlay_.find(alias); it != amendment_overlay_.end()) {
                // The first alias with an overlay wins, so one under the client order id goes
                // before one under the original id.
                view.amendment = it->second;
                break;
            }
    }
    // The usual case, with no marker to search for. With `previous` set the search must go on even
    // if the map is empty, as the operation may have just removed the last marker.
    if (unknown_outcome_markers_.empty() && previous == nullptr) return view;

    // The marker of the smallest operation id among all the order's alias keys.
    std::optional<std::string_view> best_id;
    // Taking the smallest operation id keeps the shown error stable: with markers of "op-2" and
    // "op-5" it is that of "op-2", whichever alias is looked at first.
    const ApiError* best = nullptr;
    auto consider = [&](std::string_view id, const ApiError& error) {
        if (!best_id || id < *best_id) {
            best_id = id;
            best = &error;
        }
    };
    for (const auto& alias : aliases) {
        if (auto it = unknown_outcome_markers_.find(alias); it != unknown_outcome_markers_.end()) {
            for (const auto& [id, error] : it->second) {
                // `previous` rebuilds the view from before the operation changed its markers: its
                // current marker is passed over here, and the one it replaced is considered below.
                if (previous != nullptr && id == previous->operation_id) continue;
                consider(id, error);
                break;  // ascending: the first one left is this key's smallest
            }
        }
        if (previous != nullptr) {
            if (auto it = previous->replaced.find(owned(alias)); it != previous->replaced.end())
                consider(previous->operation_id, it->second);
        }
    }
    if (best == nullptr) return view;
    // An unknown outcome recorded on the order itself is kept as the text shown; the marker then
    // adds just its operation id. Any other error is covered by the marker's while the marker
    // stands.
    const bool own_unknown = entry.order.error && orders::has_unknown_outcome(*entry.order.error);
    ApiError shown = own_unknown ? *entry.order.error : *best;
    shown.with_field(orders::kOrderOperationIdField, *best_id);
    view.order.error = std::move(shown);
    return view;
}

const OrderEntry& OrderState::entry_for(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        // An index naming an entry the book lacks: the book can no longer be trusted.
        OZ_LOG_ERROR(kOrderStateLog, "no entry found for key {}", key);
        std::abort();
    }
    return it->second;
}

OrderEntry& OrderState::entry_for(const std::string& key) {
    // Casting const away is valid because this overload is called on a non-const object; the
    // lookup and the abort stay in one place.
    return const_cast<OrderEntry&>(std::as_const(*this).entry_for(key));
}

// ---- worker updates ----

IncomingOrderResult OrderState::apply_incoming_order(np::Order order, bool ctp_identity) {
    // Must come before the keys: the trade date is one of the six parts, and the same day written
    // in two forms would give two identities. This and the key building need no lock.
    order.trade_date = ozmira_shared::utils::date::normalize_optional_date_only(order.trade_date);
    const std::optional<std::string> fill_key =
        ctp_identity ? order_identity_key(order) : std::nullopt;
    // Both keys remain right after the merge below, which changes none of the fields they are
    // built from.
    const std::optional<std::string> native_key =
        ctp_identity ? order_native_key(order) : std::nullopt;

    std::unique_lock lock(mutex_);
    const auto merge_with = [&](const MatchIndex& index, const std::optional<std::string>& key) {
        if (!key) return false;
        auto target = index.find(*key);
        if (target == index.end()) return false;
        auto stored = entries_.find(target->second);
        // An index entry whose order is missing counts as no match here, so the update goes on
        // under its own id.
        if (stored == entries_.end()) return false;
        merge_ctp_update(order, stored->second.order);
        return true;
    };
    // An order the exchange numbered is found by its six-part identity; one the program sent and
    // whose report a worker never published before it went is found by its native identity when
    // the next worker reads the day's orders and names it by its "ctp:" id.
    if (!merge_with(fill_match_index_, fill_key)) merge_with(native_match_index_, native_key);
    // Computed after the merge, which may have replaced the client order id. A failure returns
    // before a number is taken or the book changed.
    auto key = order_entry_key(order);
    if (!key) return {IncomingOrderResult::Kind::failed, std::nullopt, identity_incomplete_error()};

    auto existing = entries_.find(*key);
    if (existing != entries_.end()) {
        const np::Order& stored = existing->second.order;
        // A dropped update returns a default result and uses no sequence number, so readers see no
        // change.
        if (order.status == Status::submitted && progressed(stored.status)) return {};
        const auto incoming_time = order_effective_time_ms(order);
        if (incoming_time) {
            const auto stored_time = order_effective_time_ms(stored);
            // Equal times are let through, since two changes can share one timestamp; the check
            // also needs a time on both sides, so an update without one is accepted.
            if (stored_time && *incoming_time < *stored_time) return {};
        }
    }

    // Taken once the update is certain to be stored.
    const std::uint64_t seq = take_seq();
    bool reindex = true;
    // The old keys are read from the stored order, so this block has to run before the entry is
    // overwritten at the end.
    if (existing != entries_.end()) {
        const np::Order& stored = existing->second.order;
        // Only this entry's own mapping: a key another entry took over stays with it.
        const auto unindex = [&](MatchIndex& index, const std::optional<std::string>& stored_key,
                                 const std::optional<std::string>& new_key) {
            if (!stored_key || stored_key == new_key) return;
            if (auto it = index.find(*stored_key); it != index.end() && it->second == *key)
                index.erase(it);
        };
        // Most books hold no CTP identity at all: then there is no key to compute or drop.
        if (!fill_match_index_.empty())
            unindex(fill_match_index_, order_identity_key(stored), fill_key);
        if (!native_match_index_.empty())
            unindex(native_match_index_, order_native_key(stored), native_key);
        // The usual update names the same ids again: then the alias index stays as it is.
        reindex = !same_aliases(aliases_of(stored), aliases_of(order));
        if (reindex) unindex_aliases(stored, *key);
    } else {
        existing = entries_.try_emplace(*key).first;
    }
    // If another entry held the key, it now points here; the check in `unindex` keeps that other
    // entry from removing it later.
    if (fill_key) fill_match_index_.insert_or_assign(*fill_key, *key);
    if (native_key) native_match_index_.insert_or_assign(*native_key, *key);
    // Must precede the move below: the aliases are views into `order`, whose strings are gone once
    // it is moved.
    if (reindex) index_aliases(order, *key);
    existing->second = OrderEntry{std::move(order), seq};
    return {IncomingOrderResult::Kind::stored, entry_view(existing->second), std::nullopt};
}

void OrderState::index_aliases(const np::Order& order, const std::string& entry_key) {
    for (const auto& alias : aliases_of(order)) {
        // Looks up by view first, so that strings are built just for an alias not yet in the
        // index.
        auto it = alias_index_.find(alias);
        if (it == alias_index_.end()) it = alias_index_.try_emplace(owned(alias)).first;
        it->second.insert(entry_key);
    }
}

void OrderState::unindex_aliases(const np::Order& order, const std::string& entry_key) {
    for (const auto& alias : aliases_of(order)) {
        auto it = alias_index_.find(alias);
        if (it == alias_index_.end()) continue;
        it->second.erase(entry_key);
        // An empty set must not stay: `apply_amendment` takes the mere presence of an alias as
        // proof that an order has it.
        if (it->second.empty()) alias_index_.erase(it);
    }
}

std::uint64_t OrderState::take_seq() {
    const std::uint64_t seq = next_seq_;
    saturating_increment(next_seq_);
    return seq;
}

// Uses up one number as the new floor: with the next number at 8 the floor becomes 8 and the next
// change gets 9, still above it.
void OrderState::raise_seq_floor() {
    seq_floor_ = next_seq_;
    saturating_increment(next_seq_);
}

// ---- operation outcomes ----

OperationApplyContext OrderState::prepare_operation_apply(const orders::OrderOperation& operation) {
    std::unique_lock lock(mutex_);
    // Has to run first: a change of owner clears the epochs and moves the reset generation, both
    // of which are read below.
    ensure_owner(operation.identity.owner_profile);
    const std::string& connection_id = operation.identity.target.connection_id;
    auto epoch = connection_epochs_.find(connection_id);
    if (epoch == connection_epochs_.end()) {
        // Epochs come from a growing counter and not from 1 per connection, so a connection purged
        // and used again differs from the one an older context remembers.
        saturating_increment(last_connection_epoch_);
        epoch = connection_epochs_.emplace(connection_id, last_connection_epoch_).first;
    }
    OperationApplyContext context;
    context.matching = operation;
    // Adding the child's native id lets the operation find the child order under the id the broker
    // gave it; it is added once.
    if (const auto& amendment = operation.amendment; amendment && amendment->child_native_id) {
        auto& ids = context.matching.identity.order_ids;
        if (std::find(ids.begin(), ids.end(), *amendment->child_native_id) == ids.end())
            ids.push_back(*amendment->child_native_id);
    }
    // `working` takes in the orders' progress during the first pass, while `matching` keeps the
    // operation as it came, for the lookups and its error.
    context.working = context.matching;
    context.reset_generation = reset_generation_;
    context.connection_epoch = epoch->second;
    return context;
}

// Returns the next 64 entry keys after the cursor over all aliases, ascending and without
// duplicates, and whether more follow. For 100 matching orders the first call gives 64 and true,
// the second 36 and false.
std::pair<std::vector<std::string>, bool> OrderState::matching_entry_keys(
    const orders::OrderOperation& operation, const std::optional<std::string>& cursor) const {
    constexpr std::size_t kBatch = 64;
    std::set<std::string_view> kept;
    for_each_operation_alias(operation, [&](const OrderAliasKeyView& alias, const std::string&) {
        auto set = alias_index_.find(alias);
        if (set == alias_index_.end()) return;
        auto it = cursor ? set->second.upper_bound(*cursor) : set->second.begin();
        // Up to 65 keys are read from each set: the 65 smallest of the union must be among them,
        // and the 65th serves to tell that more follow.
        for (std::size_t visited = 0; it != set->second.end() && visited <= kBatch;
             ++it, ++visited) {
            kept.insert(*it);
            if (kept.size() > kBatch + 1) kept.erase(std::prev(kept.end()));
        }
    });
    // The extra key is dropped and comes first in the next batch, as the cursor is the last key
    // returned.
    const bool more = kept.size() > kBatch;
    if (more) kept.erase(std::prev(kept.end()));
    return {std::vector<std::string>(kept.begin(), kept.end()), more};
}

// Does one batch per call, so the lock isn't held for a long list. An empty vector means that the
// work goes on with the next call; nothing at all means it has ended, is stale or changed no
// marker. The first pass gathers order progress, the second stamps the orders and returns the
// changed ones.
std::optional<std::vector<OrderWithSeq>> OrderState::apply_operation_event(
    OperationApplyContext& context) {
    std::unique_lock lock(mutex_);
    const auto epoch = connection_epochs_.find(context.matching.identity.target.connection_id);
    // A reset, a new owner or a purge of the connection since the last call ends the context here,
    // before it can put back overlays that were cleared.
    if (context.finished || context.reset_generation != reset_generation_ ||
        epoch == connection_epochs_.end() || epoch->second != context.connection_epoch) {
        context.finished = true;
        return std::nullopt;
    }
    if (context.matching.amendment) return apply_amendment(context);

    auto [keys, more] = matching_entry_keys(context.matching, context.cursor);
    // A key and not an iterator, because the book may change between calls; `upper_bound` works
    // even if that entry has gone.
    context.cursor = keys.empty() ? std::nullopt : std::optional<std::string>(keys.back());
    if (context.marking_done) {
        auto changed = stamp_batch(context, keys);
        context.finished = !more;
        return changed;
    }
    // All matching orders must be read before the markers are set, as `account_settled` depends on
    // what they report together.
    for (const auto& key : keys) (void)context.working.apply_order_update(entry_for(key).order);
    if (more) return std::vector<OrderWithSeq>{};
    if (!update_markers(context)) {
        context.finished = true;
        return std::nullopt;
    }
    // The markers now show in views of all matching orders at once, before the second pass has
    // reached them; the raised floor gives these views a newer number.
    raise_seq_floor();
    context.marking_done = true;
    // The second pass walks the same aliases from the start.
    context.cursor.reset();
    return std::vector<OrderWithSeq>{};
}

std::optional<std::vector<OrderWithSeq>> OrderState::apply_amendment(
    OperationApplyContext& context) {
    // Amendments are laid over in one call, so the context is finished whatever is found.
    context.finished = true;
    const orders::Amendment& amendment = *context.matching.amendment;
    for_each_operation_alias(
        context.matching, [&](const OrderAliasKeyView& alias, const std::string&) {
            // A chain that ended without a child leaves nothing to show under the child's id.
            if (alias.order_id == amendment.child_id && ends_chain_without_child(amendment.phase) &&
                !amendment.child_native_id && !alias_index_.contains(alias)) {
                // With the overlay gone and no order under this id, nothing refers to the child
                // any more. Once a native id is known or an order carries the alias, the overlay
                // stays.
                if (auto it = amendment_overlay_.find(alias); it != amendment_overlay_.end())
                    amendment_overlay_.erase(it);
                return;
            }
            if (auto it = amendment_overlay_.find(alias); it != amendment_overlay_.end())
                it->second = amendment;
            else
                amendment_overlay_.emplace(owned(alias), amendment);
        });
    // Before the views are built, so that they carry the new floor and count as newer than those
    // handed out earlier.
    raise_seq_floor();
    std::vector<OrderWithSeq> views;
    for (const auto& key : matching_entry_keys(context.matching, std::nullopt).first)
        views.push_back(entry_view(entry_for(key)));
    return views;
}

// Replaces this operation's marker under each account and order id, and tells whether any of them
// differs from before. Markers of other operations under the same alias are untouched. What was
// replaced is kept in the context for the second pass.
bool OrderState::update_markers(OperationApplyContext& context) {
    const auto& identity = context.matching.identity;
    const auto& error = context.matching.progress.error;
    const bool unknown = error && orders::has_unknown_outcome(*error);
    bool changed = false;
    for (const auto& account : identity.accounts) {
        std::optional<ApiError> marker;
        // Accounts are judged one by one: with two accounts of which one has settled, the other
        // alone is marked. An operation without an unknown outcome gives no marker, so the loop
        // below just removes the old ones.
        if (unknown && !context.working.account_settled(account)) {
            marker = *error;
            marker->with_field(orders::kOrderOperationIdField, identity.operation_id);
        }
        for (const auto& order_id : identity.order_ids) {
            const OrderAliasKeyView alias{identity.target.connection_id, account, order_id};
            auto markers = unknown_outcome_markers_.find(alias);
            std::optional<ApiError> old;
            if (markers != unknown_outcome_markers_.end()) {
                if (auto it = markers->second.find(identity.operation_id);
                    it != markers->second.end()) {
                    // The old marker is taken out even if the same one goes back in; comparing the
                    // two keeps a repeated event from counting as a change.
                    old = std::move(it->second);
                    markers->second.erase(it);
                }
            }
            if (old) {
                changed = changed || old != marker;
                context.replaced_markers.insert_or_assign(owned(alias), std::move(*old));
                // Remembers that the account had been shown as unknown, which `stamp_batch`
                // requires before it writes a definite error on its orders.
                context.marked_accounts.insert(account);
            } else {
                changed = changed || marker.has_value();
            }
            if (markers != unknown_outcome_markers_.end() && markers->second.empty()) {
                unknown_outcome_markers_.erase(markers);
                // The erase made the iterator invalid; setting it to the end makes the step below
                // create a fresh set.
                markers = unknown_outcome_markers_.end();
            }
            if (marker) {
                if (markers == unknown_outcome_markers_.end())
                    markers = unknown_outcome_markers_.try_emplace(owned(alias)).first;
                markers->second.insert_or_assign(identity.operation_id, *marker);
            }
        }
    }
    return changed;
}

std::vector<OrderWithSeq> OrderState::stamp_batch(OperationApplyContext& context,
                                                  const std::vector<std::string>& keys) {
    const auto& error = context.matching.progress.error;
    // The operation has ended in an error whose outcome is certain, which can then replace the
    // unknown one on the orders.
    const bool definite = error && !orders::has_unknown_outcome(*error);
    const PreviousView previous{context.matching.identity.operation_id, context.replaced_markers};
    std::vector<OrderWithSeq> changed;
    for (const auto& key : keys) {
        OrderEntry& entry = entry_for(key);
        // The view as it was before the markers changed, built before the order's own error is
        // touched; comparing against the current state would hide the change.
        const OrderWithSeq before = entry_view(entry, &previous);
        const auto& account = entry.order.trader_account;
        // An account without a marker before keeps its orders' errors, and so does one whose stage
        // is accepted: there the operation's error doesn't apply to the order.
        if (definite && account && context.marked_accounts.contains(*account)) {
            const auto& results = context.working.account_results;
            const auto stage = results.find(*account);
            if (stage == results.end() || stage->second != orders::ProviderStage::accepted)
                entry.order.error = *error;
        }
        OrderWithSeq after = entry_view(entry);
        // Orders that look the same get no new number and are not sent, even though their alias
        // matched.
        if (before.order.error == after.order.error) continue;
        entry.seq = take_seq();
        // The view was built before the entry got its new number, so the number is set again here.
        after.seq = std::max(entry.seq, seq_floor_);
        changed.push_back(std::move(after));
    }
    return changed;
}

// ---- owner and resets ----

void OrderState::ensure_owner(std::string_view owner) {
    // The first owner also passes through the reset. The orders themselves stay in the book when
    // the owner changes; just the overlays, markers and epochs go.
    if (owner_key_ && *owner_key_ == owner) return;
    reset_overlays();
    owner_key_ = std::string(owner);
}

void OrderState::reset_overlays() {
    // Done even without overlays to clear, because an apply under way may not have written any yet
    // and must still be stopped.
    saturating_increment(reset_generation_);
    connection_epochs_.clear();
    if (amendment_overlay_.empty() && unknown_outcome_markers_.empty()) return;
    // Orders that lose an amendment or a marker look different from now on, and the new floor
    // makes that visible.
    raise_seq_floor();
    amendment_overlay_.clear();
    unknown_outcome_markers_.clear();
}

void OrderState::bind_owner(std::string_view owner) {
    std::unique_lock lock(mutex_);
    ensure_owner(owner);
}

void OrderState::reset() {
    std::unique_lock lock(mutex_);
    reset_overlays();
}

void OrderState::purge_connection(std::string_view connection_id) {
    std::unique_lock lock(mutex_);
    // Without its epoch, an operation being applied to this connection ends at its next call.
    if (auto it = connection_epochs_.find(connection_id); it != connection_epochs_.end())
        connection_epochs_.erase(it);
    std::erase_if(entries_, [&](const auto& item) {
        return item.second.order.connection_id && *item.second.order.connection_id == connection_id;
    });
    auto of_connection = [&](const auto& item) {
        return item.first.connection_id == connection_id;
    };
    std::erase_if(unknown_outcome_markers_, of_connection);
    std::erase_if(amendment_overlay_, of_connection);
    // Removed together with the entries: an alias left behind would lead `entry_for` to a missing
    // key and abort the program.
    std::erase_if(alias_index_, of_connection);
    // No order carries this number; it lets the next snapshot's `last_seq` show that something was
    // removed.
    saturating_increment(next_seq_);
    // These keys are JSON text without a connection field to compare, so mappings are dropped by
    // whether their entry still exists.
    for (MatchIndex* index : {&fill_match_index_, &native_match_index_}) {
        if (entries_.empty()) {
            index->clear();
        } else {
            std::erase_if(*index,
                          [&](const auto& item) { return !entries_.contains(item.second); });
        }
    }
}

void OrderState::clear_orders() {
    std::unique_lock lock(mutex_);
    // The book and its indexes go together under one lock. Overlays, markers and epochs stay, so
    // orders that come again are shown with them.
    entries_.clear();
    alias_index_.clear();
    fill_match_index_.clear();
    native_match_index_.clear();
    saturating_increment(next_seq_);
}

// ---- readers ----

OrderSnapshot OrderState::snapshot() const {
    std::shared_lock lock(mutex_);
    // Ordered first by the seq each view will carry, then built in that order: the views are
    // large, the pointers are not.
    std::vector<std::pair<std::uint64_t, const OrderEntry*>> order;
    order.reserve(entries_.size());
    for (const auto& [key, entry] : entries_)
        order.emplace_back(std::max(entry.seq, seq_floor_), &entry);
    // Entries below the floor share its number: 3, 5 and 9 with a floor of 8 become 8, 8 and 9.
    // The stable sort keeps the book's own order among equals.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    OrderSnapshot snapshot;
    snapshot.orders.reserve(order.size());
    for (const auto& [seq, entry] : order) snapshot.orders.push_back(entry_view(*entry));
    snapshot.last_seq = next_seq_ - 1;
    return snapshot;
}

std::optional<OrderWithSeq> OrderState::find_by_client_order_id(
    std::string_view client_order_id, const std::optional<std::string>& connection_id,
    const std::optional<std::string>& trader_account) const {
    // Both sides are trimmed, so spaces around an id don't matter; a blank id finds nothing
    // instead of matching orders with a blank one.
    const auto wanted = trim_white_space(client_order_id);
    if (wanted.empty()) return std::nullopt;
    std::shared_lock lock(mutex_);
    const OrderEntry* found = nullptr;
    for (const auto& [key, entry] : entries_) {
        const auto& order = entry.order;
        if (!order.client_order_id || trim_white_space(*order.client_order_id) != wanted) continue;
        // A given connection or account also rules out orders that lack one; one not given
        // restricts nothing.
        if (connection_id && order.connection_id != connection_id) continue;
        if (trader_account && order.trader_account != trader_account) continue;
        // Two matches give nothing, as picking either could act on the wrong order; naming the
        // connection or account can settle it.
        if (found != nullptr) return std::nullopt;
        found = &entry;
    }
    if (found == nullptr) return std::nullopt;
    return entry_view(*found);
}

// Compares all three texts exactly, without trimming, and an order that lacks any of them can't
// match. Here too a second match gives no answer.
std::optional<OrderWithSeq> OrderState::find_by_order_id(std::string_view order_id,
                                                         std::string_view connection_id,
                                                         std::string_view trader_account) const {
    std::shared_lock lock(mutex_);
    const OrderEntry* found = nullptr;
    for (const auto& [key, entry] : entries_) {
        const auto& order = entry.order;
        if (!order.order_id || *order.order_id != order_id || !order.connection_id ||
            *order.connection_id != connection_id || !order.trader_account ||
            *order.trader_account != trader_account)
            continue;
        if (found != nullptr) return std::nullopt;
        found = &entry;
    }
    if (found == nullptr) return std::nullopt;
    return entry_view(*found);
}

// Finds the order a fill belongs to through the six-part identity they share. Orders stored
// without a CTP identity are not in this index, so their fills find nothing here.
std::optional<std::string> OrderState::fill_client_order_id(const np::TradeFill& fill) const {
    const auto key = order_identity_key(fill);
    if (!key) return std::nullopt;
    std::shared_lock lock(mutex_);
    auto target = fill_match_index_.find(*key);
    if (target == fill_match_index_.end()) return std::nullopt;
    auto entry = entries_.find(target->second);
    if (entry == entries_.end()) return std::nullopt;
    return entry->second.order.client_order_id;
}

// ---- keys ----

namespace {

// The compact JSON array of `parts`, each an escaped JSON string; none when one is absent or empty.
std::optional<std::string> identity_array(
    std::initializer_list<const std::optional<std::string>*> parts) {
    std::string key;
    key.reserve(128);
    key += '[';
    for (const auto* part : parts) {
        // One missing part rejects the whole key; a partial identity could make different orders
        // look like one.
        if (!*part || (*part)->empty()) return std::nullopt;
        // The opening bracket alone has size 1, so the first part gets no comma. Quoting keeps the
        // parts apart: "a" with "b,c" gives a different key than "a,b" with "c".
        if (key.size() > 1) key += ',';
        // The codec's own string writer: the one escaping rule of every JSON text we write.
        if (!ozmira_shared::codec::write_text(key, **part)) return std::nullopt;
    }
    key += ']';
    return key;
}

}  // namespace

std::optional<std::string> order_identity_key(const std::optional<std::string>& connection_id,
                                              const std::optional<std::string>& trader_account,
                                              const std::optional<std::string>& trade_date,
                                              const std::optional<std::string>& exchange_name,
                                              const std::optional<std::string>& broker_order_id,
                                              const std::optional<std::string>& original_order_id) {
    return identity_array({&connection_id, &trader_account, &trade_date, &exchange_name,
                           &broker_order_id, &original_order_id});
}

// Needs three parts and no broker order id, so it can match an order before the exchange has
// numbered it. Its keys go in an index of their own.
std::optional<std::string> order_native_key(const np::Order& o) {
    return identity_array({&o.connection_id, &o.trader_account, &o.related_order_id});
}

// Uses the trade date as it stands; `apply_incoming_order` has normalized it before asking for the
// key.
std::optional<std::string> order_identity_key(const np::Order& o) {
    return order_identity_key(o.connection_id, o.trader_account, o.trade_date, o.exchange_name,
                              o.broker_order_id, o.original_order_id);
}

std::optional<std::string> order_identity_key(const np::TradeFill& f) {
    // Checked before the date is dereferenced. The fill's date is normalized here, so that it
    // matches the date form the order was indexed with.
    if (!f.trade_date || f.trade_date->empty()) return std::nullopt;
    return order_identity_key(f.connection_id, f.trader_account,
                              ozmira_shared::utils::date::normalize_date_only(*f.trade_date),
                              f.exchange_name, f.broker_order_id, f.original_order_id);
}

// An id "abc" without a connection gives "client_order_id:abc"; with a connection and an account
// the key is composed from all three, so equal ids in two accounts stay apart.
std::optional<std::string> order_entry_key(const np::Order& o) {
    // The view trims the order's own text: a view of `value_or`'s temporary would outlive it.
    static const std::string kNone;
    const auto client_order_id = trim_white_space(o.client_order_id ? *o.client_order_id : kNone);
    if (client_order_id.empty()) return std::nullopt;
    const std::string identity = "client_order_id:" + std::string(client_order_id);
    if (!o.connection_id) return identity;
    // Comes before the test for an empty connection: an order with a connection field, even an
    // empty one, gets no key without an account.
    if (trim_white_space(o.trader_account.value_or("")).empty()) return std::nullopt;
    if (o.connection_id->empty()) return identity;
    return orders::compose_key(o.connection_id, o.trader_account, identity);
}

}  // namespace ozmira_halvo::state::orders_state
