// The program's one cache of the user's strategy contracts, as the VKM worker of the serving
// connection last reported them, with everything that keeps its writers apart:
// - every committed snapshot has a revision, raised (saturating) by each commit, each replacement
//   or finish of a change, each unknown outcome and each reset, and by nothing else;
// - one change (create, update, delete) at a time, held by a guard whose token and bound revision
//   must both still match before the change may touch the cache;
// - after a change whose outcome nobody learned, no change starts until a fresh list commits;
// - one refresh at a time, whose list commits only when the revision is still the one read
//   before the fetch and no change runs (else the list is dropped and the caller starts over);
// - changing or forgetting the serving connection, and the logout, reset all of it.
//
// The state never talks to a worker: callers fetch and send, and bring the results here.
//
// Locks, in this order: the adapter mutex (held while a reset runs), then the cache's read-write
// lock, released before the refresh mutex is taken; the cache lock and the refresh mutex are never
// held together. Waits subscribe to the running work's completion signal under the lock that
// guards it and wait with no lock held; signals are fired and dropped only after every lock is
// released, so nobody is woken into a lock that is still taken.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ozmira_shared/async/completion_signal.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/result.hpp"
#include "state/saturating_u64.hpp"

namespace ozmira_halvo::state::broker_state {

using ozmira_shared::nats::nats_payload::StrategyContract;
using ozmira_shared::nats::nats_payload::StrategyContractList;

// The cache's key of a contract: its name and date, each trimmed, joined by one backslash.
// Compared byte for byte (case matters here, unlike the source keys of the windows).
std::string strategy_contract_cache_key(std::string_view contract_name,
                                        std::string_view contract_date);
std::string strategy_contract_cache_key(const StrategyContract& contract);

// Equal lengths, then byte by byte with only the letters A to Z folded to a to z.
bool ascii_case_insensitive_equal(std::string_view a, std::string_view b);
// The text with only the letters a to z upper-cased.
std::string ascii_upper_case(std::string_view text);

// The cached list: the worker's order, at most one contract per key; `index` always holds
// exactly the keys of `contracts`, each with its position.
struct IndexedStrategyContracts {
    std::vector<StrategyContract> contracts;
    std::optional<std::string> st_group;
    std::unordered_map<std::string, std::size_t> index;
};

// A worker's list as the cache holds it: duplicates of one key collapse into the position of the
// first with the content of the last; the list's own revision is ignored.
IndexedStrategyContracts build_indexed_strategy_contracts(StrategyContractList list);
// Replaces the contract of the same key in its position, else appends.
void upsert_strategy_contract(IndexedStrategyContracts& cache, StrategyContract contract);
// A delete key as the windows send it (a source key "STRATEGY\<name>\<date>", the prefix in any
// case, name and date trimmed) made a cache key; any other text is only trimmed.
std::string normalize_strategy_delete_key(std::string_view key);
// Removes every contract whose key is one of `keys` (normalised), the others keeping their order.
void remove_strategy_contracts_by_key(IndexedStrategyContracts& cache,
                                      const std::vector<std::string>& keys);

// A copy of the cache: its contracts, group and the state's revision, and whether readers may be
// served from it. Nothing cached: an empty list, no group, not ready, the revision as it stands.
struct StrategyContractSnapshot {
    StrategyContractList list;
    bool ready = false;
};

class StrategyContractState : public std::enable_shared_from_this<StrategyContractState> {
public:
    // Held by the caller of one change; dropping it ends the change unless a finishing operation
    // already did.
    class StrategyMutationGuard {
    public:
        StrategyMutationGuard(StrategyMutationGuard&& other) noexcept
            : state_(std::move(other.state_)),
              token_(other.token_),
              released_(std::exchange(other.released_, true)) {}
        StrategyMutationGuard& operator=(StrategyMutationGuard&&) = delete;
        StrategyMutationGuard(const StrategyMutationGuard&) = delete;
        ~StrategyMutationGuard();
        std::uint64_t token() const { return token_; }
        bool released() const { return released_; }

    private:
        friend class StrategyContractState;
        StrategyMutationGuard(std::shared_ptr<StrategyContractState> state, std::uint64_t token)
            : state_(std::move(state)), token_(token) {}
        std::shared_ptr<StrategyContractState> state_;
        std::uint64_t token_ = 0;
        bool released_ = false;
    };

    // Held by the caller of the one refresh in flight; dropping it frees the slot unless the slot
    // went to another refresh since (after a reset).
    class StrategyRefreshGuard {
    public:
        StrategyRefreshGuard(StrategyRefreshGuard&&) noexcept = default;
        StrategyRefreshGuard& operator=(StrategyRefreshGuard&&) = delete;
        StrategyRefreshGuard(const StrategyRefreshGuard&) = delete;
        ~StrategyRefreshGuard();
        std::uint64_t token() const { return token_; }

    private:
        friend class StrategyContractState;
        StrategyRefreshGuard(std::shared_ptr<StrategyContractState> state, std::uint64_t token)
            : state_(std::move(state)), token_(token) {}
        std::shared_ptr<StrategyContractState> state_;
        std::uint64_t token_ = 0;
    };

    StrategyContractState() = default;
    StrategyContractState(const StrategyContractState&) = delete;
    StrategyContractState& operator=(const StrategyContractState&) = delete;

    // Readers.
    StrategyContractSnapshot strategy_contract_list_snapshot() const;
    // The snapshot only while a list is cached, ready and no change runs.
    std::optional<StrategyContractSnapshot> strategy_contract_state_cached_list() const;
    // The revision under the same condition.
    std::optional<std::uint64_t> strategy_contract_state_is_ready() const;
    std::uint64_t strategy_contract_state_revision() const;
    std::optional<std::string> strategy_contract_state_adapter() const;

    // Changes. Refusals: "ST0007" (an earlier change's outcome is unknown), "ST0006" (not ready,
    // or `expected_revision` is not the revision), "ST0008" (another change runs), in that order.
    ozmira_shared::Result<StrategyMutationGuard> begin_strategy_mutation(
        std::optional<std::uint64_t> expected_revision);
    // Installs a list fetched under the guard; the guard stays bound to the new revision.
    // "ST0007" while the outcome is unknown, "ST0006" when the guard no longer matches.
    ozmira_shared::Result<StrategyContractSnapshot> replace_strategy_contracts_in_mutation(
        const StrategyMutationGuard& guard, StrategyContractList list);
    // The finishing operations: apply the change, raise the revision and end the change, or
    // "ST0006" with nothing changed when the guard no longer matches.
    ozmira_shared::Result<StrategyContractSnapshot> strategy_contract_create_guarded(
        StrategyMutationGuard& guard, StrategyContract created);
    ozmira_shared::Result<StrategyContractSnapshot> strategy_contract_update_guarded(
        StrategyMutationGuard& guard, std::string_view original_contract_name,
        std::string_view original_contract_date, StrategyContract modified);
    ozmira_shared::Result<StrategyContractSnapshot> strategy_contract_delete_guarded(
        StrategyMutationGuard& guard, const std::vector<std::string>& delete_keys);
    // The list is no longer known (readers get nothing, changes "ST0007") until a refresh
    // commits; the snapshot with the raised revision, or none when the guard no longer matches.
    std::optional<StrategyContractSnapshot> mark_strategy_mutation_outcome_unknown(
        const StrategyMutationGuard& guard);
    // Waits for the running change to end; false at once when none runs.
    boost::asio::awaitable<bool> wait_strategy_mutation();

    // Refreshes. None while another refresh holds the slot.
    std::optional<StrategyRefreshGuard> strategy_contract_begin_refresh();
    // Commits a fetched list when the revision is still `revision_before_fetch` and no change
    // runs; none otherwise (the list is dropped, the caller starts over).
    std::optional<StrategyContractSnapshot> strategy_contract_commit_refresh(
        std::uint64_t revision_before_fetch, StrategyContractList list);
    // Waits for the running refresh to end; false at once when none runs.
    boost::asio::awaitable<bool> wait_strategy_contract_refresh();

    // The serving connection: another one (or the first) resets the state; the same does nothing.
    friend void strategy_contract_state_set_adapter(StrategyContractState& state,
                                                    std::string_view connection_id);
    // Resets and unbinds only when `connection_id` is the serving connection.
    friend void strategy_contract_state_forget_adapter(StrategyContractState& state,
                                                       std::string_view connection_id);
    // The logout's: resets and unbinds.
    friend void strategy_contract_state_clear(StrategyContractState& state);
    // Success when `guard` still holds the running change at the revision it is bound to; else
    // "ST0006".
    friend ozmira_shared::Result<void> check_strategy_mutation_guard(
        const StrategyContractState& state, const StrategyMutationGuard& guard);

private:
    struct ActiveStrategyMutation {
        ozmira_shared::async::CompletionSignal signal;
        std::uint64_t token = 0;
        std::uint64_t revision = 0;
    };
    struct ActiveRefresh {
        std::shared_ptr<ozmira_shared::async::CompletionSignal> signal;
        std::uint64_t token = 0;
    };

    bool matches_locked(const StrategyMutationGuard& guard) const;
    StrategyContractSnapshot snapshot_locked() const;
    // Applies `apply` to the cache under the write lock when the guard matches, then raises the
    // revision and ends the change; the change's signal is fired after the lock is released.
    template <class Apply>
    ozmira_shared::Result<StrategyContractSnapshot> finish_guarded(StrategyMutationGuard& guard,
                                                                   Apply&& apply);
    void release_strategy_mutation_guard(StrategyMutationGuard& guard);
    void strategy_contract_refresh_guard_drop(const StrategyRefreshGuard& guard);
    // Caller holds the adapter mutex.
    void reset_strategy_contract_cache();

    mutable std::mutex adapter_mutex_;
    std::optional<std::string> adapter_key_;

    mutable std::shared_mutex cache_mutex_;
    std::optional<IndexedStrategyContracts> cached_;
    SaturatingU64 revision_;
    SaturatingU64 next_mutation_token_;
    std::optional<ActiveStrategyMutation> active_mutation_;
    bool ready_ = false;
    bool outcome_unknown_ = false;

    mutable std::mutex refresh_mutex_;
    std::optional<ActiveRefresh> refresh_;
    SaturatingU64 next_refresh_token_;
};

void strategy_contract_state_set_adapter(StrategyContractState& state,
                                         std::string_view connection_id);
void strategy_contract_state_forget_adapter(StrategyContractState& state,
                                            std::string_view connection_id);
void strategy_contract_state_clear(StrategyContractState& state);
ozmira_shared::Result<void> check_strategy_mutation_guard(
    const StrategyContractState& state, const StrategyContractState::StrategyMutationGuard& guard);

}  // namespace ozmira_halvo::state::broker_state
