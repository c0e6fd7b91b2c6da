/*
 * Keeps account records in a flat vector, with a multimap from account id to vector position for
 * lookup. Work goes through a guard that holds the store's mutex for its whole life. Each vector
 * entry has exactly one index slot holding its position, and appending, removing and resetting
 * must change both together. A writer first gets a generation from a reset and passes it to later
 * changes, which do nothing once the store has moved on.
 */
#include "state/accounts/account_state.hpp"

#include <limits>

#include "ozmira_shared/wire/envelope.hpp"

namespace tessaro::state::accounts::account_state {
namespace async = ozmira_shared::async;

namespace {
// Stops at the maximum instead of wrapping to 0, so the generation never goes backwards.
std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}
}  // namespace

AccountStateStore::AccountStateStore(const async::Clock& clock) : clock_(&clock) {}

AccountStateGuard AccountStateStore::lock_account_state() {
    return AccountStateGuard(*this);
}

// The mutex is taken here and released when the guard is destroyed. It is not recursive, so a
// thread must not ask for a second guard while it holds one.
AccountStateGuard::AccountStateGuard(AccountStateStore& store)
    : lock_(store.mutex_), store_(&store) {}

std::uint64_t AccountStateGuard::reset_account_store(std::vector<AccountRecord> records) {
    AccountStateStore& s = *store_;
    s.generation_ = saturating_increment(s.generation_);
    s.entries_.clear();
    s.entries_.reserve(records.size());
    s.index_.clear();
    s.index_.reserve(records.size());
    // The generation was raised above, so these upserts pass its check while writers from the
    // previous session no longer do.
    for (auto& record : records) upsert_account_entry(s.generation_, std::move(record));
    // Duplicates and replaced placeholders can leave fewer entries than were reserved.
    s.entries_.shrink_to_fit();
    // A new session must differ from the one before; should the system's random source fail,
    // the generation (new at every reset) tells it apart instead.
    auto id = ozmira_shared::nats::new_request_id();
    s.session_id_ = id ? std::move(*id) : s.session_id_ + "/" + std::to_string(s.generation_);
    s.reset_at_ = s.clock_->now();
    return s.generation_;
}

// An empty currency matches only an entry without one, which is how the placeholder is found. The
// position holds only until the next removal or reset, as a removal can move another entry there.
std::optional<std::size_t> AccountStateGuard::find_account_entry(
    std::string_view account_id, const std::optional<std::string>& currency) const {
    const AccountStateStore& s = *store_;
    auto [begin, end] = s.index_.equal_range(std::string(account_id));
    for (auto it = begin; it != end; ++it) {
        if (s.entries_[it->second].currency == currency) return it->second;
    }
    return std::nullopt;
}

void AccountStateGuard::swap_remove_account_entry(std::size_t position) {
    AccountStateStore& s = *store_;
    // A position past the end is ignored, which also covers an empty store.
    if (position >= s.entries_.size()) return;
    // The index slot that points at `at`, for the entry stored there.
    const auto slot_of = [&s](std::size_t at) {
        auto [begin, end] = s.index_.equal_range(s.entries_[at].account_id);
        for (auto it = begin; it != end; ++it) {
            if (it->second == at) return it;
        }
        return s.index_.end();
    };
    // Index slots are found through the account id stored in the entry, so both lookups must come
    // before that entry is moved or dropped. Removing position 0 of A, B, C erases A's slot,
    // changes C's slot from 2 to 0, moves C to the front and leaves C, B.
    if (auto slot = slot_of(position); slot != s.index_.end()) s.index_.erase(slot);
    const std::size_t last = s.entries_.size() - 1;
    if (position != last) {
        if (auto slot = slot_of(last); slot != s.index_.end()) slot->second = position;
        s.entries_[position] = std::move(s.entries_[last]);
    }
    s.entries_.pop_back();
}

void AccountStateGuard::upsert_account_entry(std::uint64_t generation, AccountRecord record) {
    AccountStateStore& s = *store_;
    if (generation != s.generation_) return;
    if (record.currency) {
        // Removed before the lookup below, because the removal can shift positions. An account
        // held without currency that receives a EUR record ends with the EUR entry alone.
        if (auto placeholder = find_account_entry(record.account_id, std::nullopt)) {
            swap_remove_account_entry(*placeholder);
        }
    }
    if (auto found = find_account_entry(record.account_id, record.currency)) {
        AccountRecord& entry = s.entries_[*found];
        // Only these four fields are refreshed; anything else in the record stays as first stored.
        entry.values = record.values;
        entry.received_at_ms = record.received_at_ms;
        entry.removed = record.removed;
        entry.status = record.status;
        return;
    }
    // The current size is the position the new entry is about to take, and the id must be read
    // before the record is moved.
    s.index_.emplace(record.account_id, s.entries_.size());
    s.entries_.push_back(std::move(record));
}

void AccountStateGuard::replace_account_entries(std::uint64_t generation, AccountRecord record) {
    AccountStateStore& s = *store_;
    if (generation != s.generation_) return;
    auto [begin, end] = s.index_.equal_range(record.account_id);
    // A single entry of the same currency is updated where it stands, which keeps its position and
    // spares the index.
    if (std::distance(begin, end) == 1) {
        AccountRecord& entry = s.entries_[begin->second];
        if (entry.currency == record.currency) {
            entry.values = record.values;
            entry.received_at_ms = record.received_at_ms;
            entry.removed = record.removed;
            entry.status = record.status;
            return;
        }
    }
    remove_account_entries(generation, record.account_id);
    upsert_account_entry(generation, std::move(record));
}

void AccountStateGuard::remove_account_entries(std::uint64_t generation,
                                               std::string_view account_id) {
    AccountStateStore& s = *store_;
    if (generation != s.generation_) return;
    for (;;) {
        // Looked up anew on each pass, since every removal erases a slot and may change another.
        // An unknown account ends the loop at once.
        auto it = s.index_.find(std::string(account_id));
        if (it == s.index_.end()) return;
        swap_remove_account_entry(it->second);
    }
}

void AccountStateGuard::mark_accounts_disconnected(std::uint64_t generation) {
    AccountStateStore& s = *store_;
    if (generation != s.generation_) return;
    // If a reset returned 5, this moves the store to 6, and a later upsert or a second disconnect
    // with 5 does nothing. The figures and the session id stay, so snapshots still show the last
    // known values.
    s.generation_ = saturating_increment(s.generation_);
    for (auto& entry : s.entries_) entry.status = AccountDataStatus::disconnected;
}

AdapterAccountSnapshot AccountStateGuard::snapshot_account_store() const {
    // Id and entries are read under one lock, so figures of one session cannot go out under
    // another's id.
    return AdapterAccountSnapshot{store_->session_id_, store_->entries_};
}

bool AccountStateGuard::expire_initial_wait(std::chrono::seconds limit) {
    AccountStateStore& s = *store_;
    // Before the first reset there is no instant to measure from, so nothing expires.
    if (!s.reset_at_) return false;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(s.clock_->now() - *s.reset_at_);
    // The elapsed time is cut to whole seconds: with a limit of 10, 9.9 seconds count as 9 and
    // nothing changes yet.
    if (elapsed < limit) return false;
    bool changed = false;
    for (auto& entry : s.entries_) {
        if (entry.status == AccountDataStatus::waiting) {
            entry.status = AccountDataStatus::error;
            changed = true;
        }
    }
    return changed;
}

std::uint64_t AccountStateGuard::generation() const {
    return store_->generation_;
}
// The reference points into the store, so it should be read or copied while the guard is still
// held.
const std::string& AccountStateGuard::session_id() const {
    return store_->session_id_;
}

AccountStateStore& process_account_store() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static AccountStateStore store(async::SteadyClock::instance());
    return store;
}

}  // namespace tessaro::state::accounts::account_state
