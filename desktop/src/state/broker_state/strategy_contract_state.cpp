/*
 * Keeps the strategy contract list of one serving connection in memory, under a revision that
 * moves whenever the list is replaced, edited or dropped. A change starts with
 * begin_strategy_mutation, may swap in a fresher list, and ends through a guarded create, update
 * or delete, or when its guard is dropped. A refresh notes the revision, fetches, and commits only
 * if that revision still stands and no change is active. adapter_mutex_ is taken before
 * cache_mutex_ or refresh_mutex_, and those two are never held together. Completion signals fire
 * once both of them are released.
 */
#include "state/broker_state/strategy_contract_state.hpp"

#include <cassert>
#include <unordered_set>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::broker_state {

namespace {

using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::utils::white_space::trim_white_space;

ozmira_shared::error::ApiError strategy_state_refusal(const char* code) {
    return ozmira_shared::error::api_error_from_code(code);
}

// The index maps each key to a position in contracts, so it has to be rebuilt after an erase
// shifts the later entries.
void rebuild_strategy_index(IndexedStrategyContracts& cache) {
    cache.index.clear();
    cache.index.reserve(cache.contracts.size());
    for (std::size_t i = 0; i < cache.contracts.size(); ++i)
        cache.index[strategy_contract_cache_key(cache.contracts[i])] = i;
}

}  // namespace

// Folds only A to Z, independent of locale; other bytes must match exactly.
bool ascii_case_insensitive_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto fold = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string ascii_upper_case(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Both parts are trimmed, so " A " with "B " gives "A\B", the same key as "A" with "B".
std::string strategy_contract_cache_key(std::string_view contract_name,
                                        std::string_view contract_date) {
    const auto name = trim_white_space(contract_name);
    const auto date = trim_white_space(contract_date);
    std::string key;
    key.reserve(name.size() + 1 + date.size());
    key.append(name).push_back('\\');
    key.append(date);
    return key;
}

std::string strategy_contract_cache_key(const StrategyContract& contract) {
    return strategy_contract_cache_key(contract.contract_name, contract.contract_date);
}

IndexedStrategyContracts build_indexed_strategy_contracts(StrategyContractList list) {
    IndexedStrategyContracts cache;
    cache.st_group = std::move(list.st_group);
    cache.contracts.reserve(list.contracts.size());
    // Upserting drops duplicates: a later contract with the same key overwrites the earlier one
    // and keeps the earlier one's place.
    for (auto& contract : list.contracts) upsert_strategy_contract(cache, std::move(contract));
    rebuild_strategy_index(cache);
    return cache;
}

void upsert_strategy_contract(IndexedStrategyContracts& cache, StrategyContract contract) {
    auto key = strategy_contract_cache_key(contract);
    if (const auto found = cache.index.find(key); found != cache.index.end()) {
        cache.contracts[found->second] = std::move(contract);
        return;
    }
    // The size before the push is the position the new contract is about to take.
    cache.index.emplace(std::move(key), cache.contracts.size());
    cache.contracts.push_back(std::move(contract));
}

std::string normalize_strategy_delete_key(std::string_view key) {
    const auto trimmed = trim_white_space(key);
    std::string_view pieces[3];
    std::size_t count = 0;
    std::string_view rest = trimmed;
    // Stops after three pieces, so anything behind a third backslash is ignored: "strategy\A\B\C"
    // also becomes "A\B".
    while (count < 3) {
        const auto slash = rest.find('\\');
        pieces[count++] = rest.substr(0, slash);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // A source key only when the prefix is exactly "strategy" (any case) and both name and date
    // are there; "STRATEGY \A\B" or "STRATEGY\\B" stay the text they are and match nothing.
    if (count == 3 && pieces[0].size() == 8 &&
        ascii_case_insensitive_equal(pieces[0], "strategy") && !pieces[1].empty() &&
        !pieces[2].empty())
        return strategy_contract_cache_key(pieces[1], pieces[2]);
    return std::string(trimmed);
}

void remove_strategy_contracts_by_key(IndexedStrategyContracts& cache,
                                      const std::vector<std::string>& keys) {
    std::unordered_set<std::string> doomed;
    for (const auto& key : keys) doomed.insert(normalize_strategy_delete_key(key));
    const auto before = cache.contracts.size();
    std::erase_if(cache.contracts, [&](const StrategyContract& contract) {
        return doomed.contains(strategy_contract_cache_key(contract));
    });
    // Positions shift only if something was erased; keys that match nothing leave the index valid.
    if (cache.contracts.size() != before) rebuild_strategy_index(cache);
}

// ---- guards ----

StrategyContractState::StrategyMutationGuard::~StrategyMutationGuard() {
    // A guard already finished or released skips this, so dropping a guard midway, for instance on
    // an early return, still ends the change and wakes its waiters.
    if (state_ && !released_) state_->release_strategy_mutation_guard(*this);
}

StrategyContractState::StrategyRefreshGuard::~StrategyRefreshGuard() {
    if (state_) state_->strategy_contract_refresh_guard_drop(*this);
}

// ---- readers ----

StrategyContractSnapshot StrategyContractState::snapshot_locked() const {
    StrategyContractSnapshot snapshot;
    snapshot.list.revision = revision_.value();
    if (!cached_) return snapshot;
    snapshot.list.contracts = cached_->contracts;
    snapshot.list.st_group = cached_->st_group;
    snapshot.ready = ready_;
    return snapshot;
}

// Needs cache_mutex_ held. The token ties the guard to the active change, and the revision check
// means that whatever advances the revision during a change must store the new value in
// active_mutation_, or the guard stops matching.
bool StrategyContractState::matches_locked(const StrategyMutationGuard& guard) const {
    return guard.state_.get() == this && active_mutation_ &&
           active_mutation_->token == guard.token_ &&
           active_mutation_->revision == revision_.value();
}

StrategyContractSnapshot StrategyContractState::strategy_contract_list_snapshot() const {
    std::shared_lock lock(cache_mutex_);
    return snapshot_locked();
}

// Gives nothing while a change is active, even though a list is cached, so callers don't take a
// list that is about to be altered. strategy_contract_list_snapshot has no such condition.
std::optional<StrategyContractSnapshot> StrategyContractState::strategy_contract_state_cached_list()
    const {
    std::shared_lock lock(cache_mutex_);
    if (!cached_ || !ready_ || active_mutation_) return std::nullopt;
    return snapshot_locked();
}

// The same conditions as the cached list, answered with the revision alone so that no contracts
// are copied.
std::optional<std::uint64_t> StrategyContractState::strategy_contract_state_is_ready() const {
    std::shared_lock lock(cache_mutex_);
    if (!cached_ || !ready_ || active_mutation_) return std::nullopt;
    return revision_.value();
}

std::uint64_t StrategyContractState::strategy_contract_state_revision() const {
    std::shared_lock lock(cache_mutex_);
    return revision_.value();
}

std::optional<std::string> StrategyContractState::strategy_contract_state_adapter() const {
    std::lock_guard lock(adapter_mutex_);
    return adapter_key_;
}

// ---- changes ----

Result<StrategyContractState::StrategyMutationGuard> StrategyContractState::begin_strategy_mutation(
    std::optional<std::uint64_t> expected_revision) {
    std::unique_lock lock(cache_mutex_);
    // Tested before readiness: an unknown outcome also clears ready_, so in the other order the
    // caller would get ST0006 and never learn the real reason.
    if (outcome_unknown_) return Err(strategy_state_refusal("ST0007"));
    if (!cached_ || !ready_) return Err(strategy_state_refusal("ST0006"));
    if (expected_revision && *expected_revision != revision_.value())
        return Err(strategy_state_refusal("ST0006"));
    if (active_mutation_) return Err(strategy_state_refusal("ST0008"));
    const auto token = next_mutation_token_.advance();
    active_mutation_.emplace(ActiveStrategyMutation{{}, token, revision_.value()});
    // The guard shares ownership of the state, which therefore outlives any change still holding
    // one.
    return StrategyMutationGuard(shared_from_this(), token);
}

// The answer holds only for the moment of the call, which is why the methods that alter the list
// test the guard again under their own lock.
Result<void> check_strategy_mutation_guard(
    const StrategyContractState& state, const StrategyContractState::StrategyMutationGuard& guard) {
    std::shared_lock lock(state.cache_mutex_);
    if (state.matches_locked(guard)) return Ok;
    return Err(strategy_state_refusal("ST0006"));
}

Result<StrategyContractSnapshot> StrategyContractState::replace_strategy_contracts_in_mutation(
    const StrategyMutationGuard& guard, StrategyContractList list) {
    std::unique_lock lock(cache_mutex_);
    if (outcome_unknown_) return Err(strategy_state_refusal("ST0007"));
    if (!matches_locked(guard)) return Err(strategy_state_refusal("ST0006"));
    cached_ = build_indexed_strategy_contracts(std::move(list));
    // Recorded in both places so that the change can go on: if it began at revision 5 and this
    // moves to 6, the guard matches at 6 and the finishing step is still accepted.
    active_mutation_->revision = revision_.advance();
    ready_ = true;
    return snapshot_locked();
}

// The common ending of create, update and delete: checks the guard, lets apply edit the list,
// advances the revision and closes the change under one exclusive lock. On a refusal apply is not
// run and the change is left as it was.
template <class Apply>
Result<StrategyContractSnapshot> StrategyContractState::finish_guarded(StrategyMutationGuard& guard,
                                                                       Apply&& apply) {
    std::optional<ActiveStrategyMutation> ended;
    StrategyContractSnapshot snapshot;
    {
        std::unique_lock lock(cache_mutex_);
        if (!matches_locked(guard)) return Err(strategy_state_refusal("ST0006"));
        // A matching guard means a list is cached: a change begins only on a ready list, and
        // only a reset (which also ends the change) drops it.
        assert(cached_ && active_mutation_ && "active mutation was checked");
        std::forward<Apply>(apply)(*cached_);
        revision_.advance();
        ready_ = true;
        // Keeps the guard's destructor from trying to release the change a second time.
        guard.released_ = true;
        ended = std::move(active_mutation_);
        // Moving from an optional leaves it engaged, so without the reset the finished change
        // would still count as active and block the next one.
        active_mutation_.reset();
        snapshot = snapshot_locked();
    }
    // Fired outside the lock, so a woken waiter can take cache_mutex_ at once.
    ended->signal.fire();
    return snapshot;
}

Result<StrategyContractSnapshot> StrategyContractState::strategy_contract_create_guarded(
    StrategyMutationGuard& guard, StrategyContract created) {
    // Creating a contract whose key already exists replaces that entry in place.
    return finish_guarded(guard, [&](IndexedStrategyContracts& cache) {
        upsert_strategy_contract(cache, std::move(created));
    });
}

// Removes the contract under its original key, then upserts the modified one, which lands at the
// end: updating B to D in A, B, C gives A, C, D. If the new key belongs to another contract, that
// one is overwritten and the list gets shorter. An original that isn't found turns the update into
// a plain upsert.
Result<StrategyContractSnapshot> StrategyContractState::strategy_contract_update_guarded(
    StrategyMutationGuard& guard, std::string_view original_contract_name,
    std::string_view original_contract_date, StrategyContract modified) {
    return finish_guarded(guard, [&](IndexedStrategyContracts& cache) {
        const auto previous = cache.index.find(
            strategy_contract_cache_key(original_contract_name, original_contract_date));
        if (previous != cache.index.end()) {
            // Copied out first, because erasing the index entry invalidates the iterator.
            const auto position = previous->second;
            cache.index.erase(previous);
            cache.contracts.erase(cache.contracts.begin() + static_cast<std::ptrdiff_t>(position));
            // Has to precede the upsert, which trusts the stored positions: after erasing A from
            // A, B, C, the index would still put C at 2 in a list of size 2.
            rebuild_strategy_index(cache);
        }
        upsert_strategy_contract(cache, std::move(modified));
    });
}

// Keys that match nothing are not an error; the change still ends and the revision still advances.
Result<StrategyContractSnapshot> StrategyContractState::strategy_contract_delete_guarded(
    StrategyMutationGuard& guard, const std::vector<std::string>& delete_keys) {
    return finish_guarded(guard, [&](IndexedStrategyContracts& cache) {
        remove_strategy_contracts_by_key(cache, delete_keys);
    });
}

// From here new changes are refused with ST0007 until a refresh commits or the cache is reset. The
// refresh can commit only after this guard is dropped, and only with a revision read after this
// call.
std::optional<StrategyContractSnapshot>
StrategyContractState::mark_strategy_mutation_outcome_unknown(const StrategyMutationGuard& guard) {
    std::unique_lock lock(cache_mutex_);
    if (!matches_locked(guard)) return std::nullopt;
    // The change stays active (its guard still matches) until the caller drops it.
    active_mutation_->revision = revision_.advance();
    ready_ = false;
    outcome_unknown_ = true;
    return snapshot_locked();
}

void StrategyContractState::release_strategy_mutation_guard(StrategyMutationGuard& guard) {
    std::optional<ActiveStrategyMutation> ended;
    {
        std::unique_lock lock(cache_mutex_);
        // The token alone: a change whose outcome was marked unknown still ends here.
        if (active_mutation_ && active_mutation_->token == guard.token_) {
            ended = std::move(active_mutation_);
            active_mutation_.reset();
        }
    }
    guard.released_ = true;
    if (ended) ended->signal.fire();
}

// Answers false at once when no change is active. True means only that the change ended, be it by
// success, release or reset, so the caller has to read the state again.
boost::asio::awaitable<bool> StrategyContractState::wait_strategy_mutation() {
    std::optional<ozmira_shared::async::CompletionWaiter> waiter;
    {
        // Subscribed before the change can end: its end is never missed.
        std::shared_lock lock(cache_mutex_);
        if (!active_mutation_) co_return false;
        waiter.emplace(active_mutation_->signal.subscribe());
    }
    // Awaited with the lock released; otherwise the change could not take cache_mutex_ to end.
    co_await waiter->wait();
    co_return true;
}

// ---- refreshes ----

std::optional<StrategyContractState::StrategyRefreshGuard>
StrategyContractState::strategy_contract_begin_refresh() {
    std::lock_guard lock(refresh_mutex_);
    // One refresh at a time: a second caller gets nothing and can wait for the running one
    // instead.
    if (refresh_) return std::nullopt;
    const auto token = next_refresh_token_.advance();
    refresh_.emplace(
        ActiveRefresh{std::make_shared<ozmira_shared::async::CompletionSignal>(), token});
    return StrategyRefreshGuard(shared_from_this(), token);
}

// The revision must be read before the fetch starts. If it was 4 then and a change has since moved
// it to 5, the fetched list may lack that change and is dropped, leaving the cache untouched.
std::optional<StrategyContractSnapshot> StrategyContractState::strategy_contract_commit_refresh(
    std::uint64_t revision_before_fetch, StrategyContractList list) {
    std::unique_lock lock(cache_mutex_);
    if (revision_.value() != revision_before_fetch || active_mutation_) return std::nullopt;
    // The revision alone decides, not the refresh token: a refresh that outlived a reset read
    // an older revision and lands here.
    revision_.advance();
    cached_ = build_indexed_strategy_contracts(std::move(list));
    ready_ = true;
    // A freshly fetched list settles what an unknown outcome left open, so changes are accepted
    // again.
    outcome_unknown_ = false;
    return snapshot_locked();
}

void StrategyContractState::strategy_contract_refresh_guard_drop(
    const StrategyRefreshGuard& guard) {
    std::optional<ActiveRefresh> ended;
    {
        std::lock_guard lock(refresh_mutex_);
        // The token keeps a guard left over from before a reset from ending a newer refresh.
        if (refresh_ && refresh_->token == guard.token_) {
            ended = std::move(refresh_);
            refresh_.reset();
        }
    }
    if (ended) ended->signal->fire();
}

// Works like wait_strategy_mutation: the subscription is made under the lock and the wait happens
// outside it. True doesn't say whether the refresh committed anything.
boost::asio::awaitable<bool> StrategyContractState::wait_strategy_contract_refresh() {
    std::optional<ozmira_shared::async::CompletionWaiter> waiter;
    {
        std::lock_guard lock(refresh_mutex_);
        if (!refresh_) co_return false;
        waiter.emplace(refresh_->signal->subscribe());
    }
    co_await waiter->wait();
    co_return true;
}

// ---- the serving connection ----

void StrategyContractState::reset_strategy_contract_cache() {
    std::optional<ActiveStrategyMutation> ended_change;
    std::optional<ActiveRefresh> ended_refresh;
    {
        std::unique_lock lock(cache_mutex_);
        // Advancing the revision makes a list fetched before the reset fail its commit afterwards.
        revision_.advance();
        cached_.reset();
        ready_ = false;
        outcome_unknown_ = false;
        ended_change = std::move(active_mutation_);
        active_mutation_.reset();
    }
    {
        std::lock_guard lock(refresh_mutex_);
        ended_refresh = std::move(refresh_);
        refresh_.reset();
    }
    // Both signals wait until the two locks are released, so that tasks waiting on the old
    // connection's work wake to an already cleared state.
    if (ended_change) ended_change->signal.fire();
    if (ended_refresh) ended_refresh->signal->fire();
}

void strategy_contract_state_set_adapter(StrategyContractState& state,
                                         std::string_view connection_id) {
    std::lock_guard lock(state.adapter_mutex_);
    // Setting the same connection again keeps the cached list and any running change.
    if (state.adapter_key_ && *state.adapter_key_ == connection_id) return;
    // The cache is emptied before the key changes, with adapter_mutex_ held throughout, so a
    // reader of the adapter never sees the new key while the old connection's list is still
    // cached.
    state.reset_strategy_contract_cache();
    state.adapter_key_ = std::string(connection_id);
}

void strategy_contract_state_forget_adapter(StrategyContractState& state,
                                            std::string_view connection_id) {
    std::lock_guard lock(state.adapter_mutex_);
    // A late call for a connection that no longer serves must not wipe its successor's list.
    if (!state.adapter_key_ || *state.adapter_key_ != connection_id) return;
    state.reset_strategy_contract_cache();
    state.adapter_key_.reset();
}

// Resets whether or not an adapter is set, so running changes and refreshes end here in either
// case.
void strategy_contract_state_clear(StrategyContractState& state) {
    std::lock_guard lock(state.adapter_mutex_);
    state.reset_strategy_contract_cache();
    state.adapter_key_.reset();
}

}  // namespace ozmira_halvo::state::broker_state
