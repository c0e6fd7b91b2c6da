/*
 * Keeps the union of many sources' symbol sets and turns its difference from the applied state
 * into reconcile actions. Changes to one source meet in change_membership, which updates owners_
 * and desired_ and raises desired_revision_ when the union changes. begin compares desired_,
 * applied_ and resend_ to build the single action in flight; complete takes it back and either
 * moves applied_ forward or fills resend_. Pending work is recognised by revisions, so each change
 * of desired_ has to raise the revision.
 */
#include "ozmira_subscriptions/domain/subscriptions/engine.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_subscriptions::domain::subscriptions::engine {

namespace {

using ozmira_runtime_safety::error::kCounterExhausted;
using ozmira_runtime_safety::error::kEmptyOwner;
using ozmira_runtime_safety::error::kEmptyScope;
using ozmira_shared::Err;
using ozmira_shared::utils::white_space::trim_white_space;

constexpr std::uint64_t kCounterMax = std::numeric_limits<std::uint64_t>::max();

EngineResult<void> check_source(std::string_view source) {
    if (trim_white_space(source).empty()) return Err(kEmptyOwner);
    return {};
}

// Trims each symbol and drops duplicates through the set, so " A" and "A" give one entry. The
// first blank symbol fails the whole list, while an empty list is valid and gives an empty set.
EngineResult<SymbolSet> normalize_symbols(std::span<const std::string> symbols) {
    SymbolSet set;
    for (const std::string& symbol : symbols) {
        const std::string_view trimmed = trim_white_space(symbol);
        if (trimmed.empty()) return Err(kEmptyScope);
        set.emplace(trimmed);
    }
    return set;
}

SymbolSet difference(const SymbolSet& a, const SymbolSet& b) {
    SymbolSet out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

SymbolSet intersection(const SymbolSet& a, const SymbolSet& b) {
    SymbolSet out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

std::vector<std::string> to_list(const SymbolSet& set) {
    return {set.begin(), set.end()};
}

}  // namespace

bool SubscriptionAction::same_content(const SubscriptionAction& other) const {
    return id == other.id && generation == other.generation && revision == other.revision &&
           symbols == other.symbols && to_subscribe == other.to_subscribe &&
           to_unsubscribe == other.to_unsubscribe;
}

// applied_revision_ starts out empty, which is what makes a new engine pending. The working copy
// in transact shares this token and so accepts the same actions.
SubscriptionEngine::SubscriptionEngine() : instance_token_(std::make_shared<InstanceToken>()) {}

const SourceEntry* SubscriptionEngine::find_source(std::string_view source) const {
    const auto it = sources_.find(source);
    return it == sources_.end() ? nullptr : &it->second;
}

// While an action is in flight the answer is false even if desired_ has moved on; once complete
// has cleared it, the revision comparison shows the remaining work.
bool SubscriptionEngine::has_pending() const {
    if (in_flight_) return false;
    // No comparison of the applied set with the desired one: `applied_` is the desired set as of
    // `applied_revision_` (both are set by a successful `complete` and dropped together by
    // `reset_connection`), and the desired revision rises with every change of the desired set,
    // so equal revisions mean equal sets. Comparing them was a walk over every desired symbol on
    // each membership call that left the desired set as it was.
    return !applied_revision_ || *applied_revision_ != desired_revision_ || !resend_.empty();
}

// Moves the source's membership to `next` in `owners` and `desired`; the source's own entry is
// left to the caller. The desired revision rises once per call that changes the desired set.
EngineResult<bool> SubscriptionEngine::change_membership(std::string_view source,
                                                         const SymbolSet& next) {
    static const SymbolSet kNone;
    const SourceEntry* entry = find_source(source);
    const SymbolSet& previous = entry ? entry->symbols : kNone;
    const SymbolSet added = difference(next, previous);
    const SymbolSet removed = difference(previous, next);

    // The union changes only when an added symbol had no owner or a removed one had this source as
    // its last. Example: A holds {X, Y} and B holds {Y}. Moving A to {Y} drops X from the union;
    // moving A to {X} changes nothing, because B still holds Y.
    const bool desired_changes =
        std::any_of(added.begin(), added.end(),
                    [&](const std::string& s) { return !owners_.contains(s); }) ||
        std::any_of(removed.begin(), removed.end(), [&](const std::string& s) {
            const auto it = owners_.find(s);
            return it != owners_.end() && it->second.size() == 1;
        });
    if (desired_changes) {
        // Fails before owners_ or desired_ is touched, so an error leaves no partial change
        // behind.
        if (desired_revision_ == kCounterMax) return Err(kCounterExhausted);
        ++desired_revision_;
    }

    for (const std::string& symbol : added) {
        owners_[symbol].emplace(source);
        desired_.insert(symbol);
    }
    for (const std::string& symbol : removed) {
        const auto it = owners_.find(symbol);
        if (it == owners_.end()) continue;
        if (const auto key = it->second.find(source); key != it->second.end())
            it->second.erase(key);
        // A symbol must not stay in owners_ with an empty owner set: the test above reads a
        // missing entry as no owner and a size of one as the last owner.
        if (it->second.empty()) {
            owners_.erase(it);
            desired_.erase(symbol);
        }
    }

    if (desired_changes) {
        // An action in flight keeps the status InFlight; a successful complete sets Pending itself
        // when the desired revision has moved on.
        if (!in_flight_) status_ = ReconcileStatusDto::Pending;
        return true;
    }
    return has_pending();
}

EngineResult<bool> SubscriptionEngine::set_normalized_contracts(std::string_view source,
                                                                std::uint64_t generation,
                                                                std::uint64_t revision,
                                                                const SymbolSet& symbols) {
    const auto it = sources_.find(source);
    if (it == sources_.end() || it->second.generation != generation) return false;
    if (revision < it->second.revision) return false;
    if (revision == it->second.revision) {
        // A repeated request: harmless when it repeats what is stored, stale otherwise.
        return it->second.symbols == symbols ? has_pending() : false;
    }
    // Membership goes first because change_membership works out the difference from the symbols
    // still stored in the entry; storing the new set earlier would make that difference empty and
    // leave owners_ and desired_ behind. The iterator stays valid, since sources_ is not altered
    // there.
    auto changed = change_membership(source, symbols);
    if (!changed) return changed;
    it->second.revision = revision;
    it->second.symbols = symbols;
    return changed;
}

EngineResult<std::uint64_t> SubscriptionEngine::acquire(std::string_view source) {
    if (auto checked = check_source(source); !checked) return Err(checked.error());
    // Tested before the old symbols are given up, so a refused acquire leaves the source's holding
    // intact.
    if (acquire_counter_ == kCounterMax) return Err(kCounterExhausted);
    // Giving up symbols raises the desired revision when this source was their sole owner. If X
    // was applied at revision 1, acquiring again gives 2 and setting X once more gives 3; the next
    // action then has empty lists and just brings the applied revision to 3.
    if (auto dropped = change_membership(source, {}); !dropped) return Err(dropped.error());
    ++acquire_counter_;
    auto it = sources_.find(source);
    if (it == sources_.end()) it = sources_.emplace(std::string(source), SourceEntry{}).first;
    it->second = SourceEntry{{}, acquire_counter_, 0};
    return acquire_counter_;
}

EngineResult<bool> SubscriptionEngine::set_contracts(std::string_view source,
                                                     std::uint64_t generation,
                                                     std::uint64_t revision,
                                                     std::span<const std::string> symbols) {
    if (auto checked = check_source(source); !checked) return Err(checked.error());
    auto set = normalize_symbols(symbols);
    if (!set) return Err(set.error());
    return set_normalized_contracts(source, generation, revision, *set);
}

EngineResult<bool> SubscriptionEngine::release(std::string_view source, std::uint64_t generation,
                                               std::uint64_t revision) {
    if (auto checked = check_source(source); !checked) return Err(checked.error());
    if (const SourceEntry* entry = find_source(source)) {
        if (entry->generation != generation || revision < entry->revision) return false;
        return release_checked(source);
    }
    // Already released: a repeat of a release that happened is harmless, but a token that was
    // never handed out is not a repeat of anything.
    if (generation > acquire_counter_ || in_flight_) return false;
    return has_pending();
}

EngineResult<bool> SubscriptionEngine::release_source(std::string_view source) {
    if (auto checked = check_source(source); !checked) return Err(checked.error());
    return release_checked(source);
}

EngineResult<bool> SubscriptionEngine::release_checked(std::string_view source) {
    // The entry is erased after the membership change, which still needs its symbols to find the
    // owners to remove. For a source that is not held nothing is removed and the result is
    // has_pending().
    auto changed = change_membership(source, {});
    if (!changed) return changed;
    if (const auto it = sources_.find(source); it != sources_.end()) sources_.erase(it);
    return changed;
}

EngineResult<bool> SubscriptionEngine::replace_checked(std::string_view source,
                                                       const SymbolSet& symbols) {
    // A fresh source starts at revision 0, so its first set is stored at revision 1.
    if (!find_source(source)) {
        if (auto acquired = acquire(source); !acquired) return Err(acquired.error());
    }
    const SourceEntry& entry = *find_source(source);
    if (entry.revision == kCounterMax) return Err(kCounterExhausted);
    return set_normalized_contracts(source, entry.generation, entry.revision + 1, symbols);
}

EngineResult<bool> SubscriptionEngine::replace(std::string_view source,
                                               std::span<const std::string> symbols) {
    if (auto checked = check_source(source); !checked) return Err(checked.error());
    auto set = normalize_symbols(symbols);
    if (!set) return Err(set.error());
    return replace_checked(source, *set);
}

EngineResult<bool> SubscriptionEngine::replace(std::string_view source, const SymbolSet& symbols) {
    // Goes through the list form so that the set's elements are trimmed and checked as well.
    const std::vector<std::string> list(symbols.begin(), symbols.end());
    return replace(source, std::span<const std::string>(list));
}

EngineResult<bool> SubscriptionEngine::subscribe(std::string_view source,
                                                 std::span<const std::string> symbols) {
    auto added = normalize_symbols(symbols);
    if (!added) return Err(added.error());
    SymbolSet next = source_symbols(source);
    next.merge(*added);
    if (auto checked = check_source(source); !checked) return Err(checked.error());
    return replace_checked(source, next);
}

EngineResult<bool> SubscriptionEngine::unsubscribe(std::string_view source,
                                                   std::span<const std::string> symbols) {
    if (auto checked = check_source(source); !checked) return Err(checked.error());
    auto removed = normalize_symbols(symbols);
    if (!removed) return Err(removed.error());
    const SourceEntry* entry = find_source(source);
    if (!entry) return false;
    // Removing a symbol the source does not hold is no error, but the source's revision still
    // rises by one.
    return replace_checked(source, difference(entry->symbols, *removed));
}

EngineResult<void> SubscriptionEngine::clear() {
    if (!desired_.empty()) {
        if (desired_revision_ == kCounterMax) return Err(kCounterExhausted);
        ++desired_revision_;
    }
    sources_.clear();
    owners_.clear();
    desired_.clear();
    if (!in_flight_ && has_pending()) status_ = ReconcileStatusDto::Pending;
    return {};
}

std::optional<SubscriptionAction> SubscriptionEngine::begin() {
    if (in_flight_ || !has_pending()) return std::nullopt;
    // has_pending() stays true at this limit, so pending work does not guarantee an action.
    if (action_counter_ == kCounterMax) return std::nullopt;
    ++action_counter_;

    // A symbol waiting in `resend` goes out again even though `applied` holds it.
    SymbolSet subscribe = difference(desired_, applied_);
    // Example: with desired {A, B}, applied {A, C} and resend {A, D}, the action subscribes {A, B}
    // and unsubscribes {C, D}. D is not in applied_, but a failed action may have left it
    // subscribed upstream.
    subscribe.merge(intersection(desired_, resend_));
    SymbolSet unsubscribe = difference(applied_, desired_);
    unsubscribe.merge(difference(resend_, desired_));

    SubscriptionAction action;
    action.id = action_counter_;
    action.generation = generation_;
    action.revision = desired_revision_;
    action.symbols = to_list(desired_);
    action.to_subscribe = to_list(subscribe);
    action.to_unsubscribe = to_list(unsubscribe);
    action.instance_token_ = instance_token_;

    status_ = ReconcileStatusDto::InFlight;
    in_flight_ = action;
    return action;
}

bool SubscriptionEngine::complete(const SubscriptionAction& action, bool success) {
    if (!action.instance_token_ || action.instance_token_ != instance_token_) return false;
    if (!in_flight_ || !action.same_content(*in_flight_) || action.generation != generation_) {
        return false;
    }
    in_flight_.reset();
    if (success) {
        // Takes the set and revision the action carried, not the current desired ones, which may
        // have changed meanwhile.
        applied_ = SymbolSet(action.symbols.begin(), action.symbols.end());
        applied_revision_ = action.revision;
        resend_.clear();
        // An invalidate after the action began asked for everything to be sent again; this
        // action's success does not answer that.
        if (action.revision < invalidated_revision_) resend_ = desired_;
        status_ = action.revision == desired_revision_ ? ReconcileStatusDto::Idle
                                                       : ReconcileStatusDto::Pending;
    } else {
        // After a failure it is unknown which symbols got through, so both lists are kept and
        // applied_ stays as it was. A symbol that was to be unsubscribed goes out as a subscribe
        // next time if it is desired by then.
        resend_.insert(action.to_subscribe.begin(), action.to_subscribe.end());
        resend_.insert(action.to_unsubscribe.begin(), action.to_unsubscribe.end());
        status_ = ReconcileStatusDto::Failed;
    }
    return true;
}

EngineResult<void> SubscriptionEngine::invalidate() {
    if (desired_revision_ == kCounterMax) return Err(kCounterExhausted);
    // Raised although desired_ stays the same, so that complete can recognise an earlier action:
    // one begun at revision 4 lies below the invalidated revision 5, and its success fills resend_
    // again.
    ++desired_revision_;
    invalidated_revision_ = desired_revision_;
    resend_.insert(desired_.begin(), desired_.end());
    if (!in_flight_) status_ = ReconcileStatusDto::Pending;
    return {};
}

EngineResult<void> SubscriptionEngine::reset_connection() {
    if (generation_ == kCounterMax) return Err(kCounterExhausted);
    // The missing revision makes the engine pending even with nothing desired. resend_ can go as
    // well, because with applied_ empty every desired symbol is subscribed anyway.
    applied_revision_.reset();
    ++generation_;
    applied_.clear();
    resend_.clear();
    // From here on complete refuses the dropped action, so a late success cannot mark symbols as
    // applied on the new connection.
    in_flight_.reset();
    status_ = ReconcileStatusDto::Pending;
    return {};
}

// An unknown source reads as an empty set, which lets subscribe build on the result without a case
// of its own.
SymbolSet SubscriptionEngine::source_symbols(std::string_view source) const {
    const SourceEntry* entry = find_source(source);
    return entry ? entry->symbols : SymbolSet{};
}

std::optional<std::uint64_t> SubscriptionEngine::source_generation(std::string_view source) const {
    const SourceEntry* entry = find_source(source);
    return entry ? std::optional(entry->generation) : std::nullopt;
}

std::optional<std::uint64_t> SubscriptionEngine::source_revision(std::string_view source) const {
    const SourceEntry* entry = find_source(source);
    return entry ? std::optional(entry->revision) : std::nullopt;
}

bool SubscriptionEngine::has_source(std::string_view source) const {
    return find_source(source) != nullptr;
}

std::size_t SubscriptionEngine::owner_count(std::string_view symbol) const {
    const auto it = owners_.find(symbol);
    return it == owners_.end() ? 0 : it->second.size();
}

bool SubscriptionEngine::is_desired(std::string_view symbol) const {
    return desired_.find(symbol) != desired_.end();
}

bool SubscriptionEngine::is_resent(std::string_view symbol) const {
    return resend_.find(symbol) != resend_.end();
}

std::vector<std::string> SubscriptionEngine::sources() const {
    std::vector<std::string> keys;
    keys.reserve(sources_.size());
    for (const auto& [key, entry] : sources_) keys.push_back(key);
    return keys;
}

SubscriptionSnapshot SubscriptionEngine::snapshot() const {
    // The values are matched to the snapshot's fields by position; desired_revision_ and
    // generation_ share a type, so swapping them would still compile.
    return {applied_, applied_revision_, desired_, desired_revision_, generation_, status_};
}

}  // namespace ozmira_subscriptions::domain::subscriptions::engine
