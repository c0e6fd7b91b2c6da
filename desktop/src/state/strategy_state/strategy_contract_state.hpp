// The cached strategy contract list of the connection that serves strategy contracts, and the
// two things that keep its writers apart: the active change (one create, update or delete at a
// time, held by the strategy service while the worker works on it) and the refresh slot (one
// refresh at a time). A refresh commits its list only when nothing changed the list while it
// waited (the revision is still the one it read, and no change is active).
//
// Locks: the adapter key, the list, the change marker and the refresh slot each have their own
// mutex, held only for the operation; none across a wait. Waiting for an active change is
// asynchronous (its completion signal is a watch that the change's guard sets when it ends).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/async/fwd.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::strategy_state {

using ozmira_shared::nats::nats_payload::StrategyContract;
using ozmira_shared::nats::nats_payload::StrategyContractList;

class StrategyContractState : public std::enable_shared_from_this<StrategyContractState> {
public:
    // Held while one change (create, update, delete) is active; ends it when dropped.
    class MutationGuard {
    public:
        MutationGuard(MutationGuard&&) noexcept = default;
        MutationGuard& operator=(MutationGuard&&) noexcept = default;
        ~MutationGuard();
        std::uint64_t token() const { return token_; }

    private:
        friend class StrategyContractState;
        MutationGuard(std::shared_ptr<StrategyContractState> state, std::uint64_t token)
            : state_(std::move(state)), token_(token) {}
        std::shared_ptr<StrategyContractState> state_;
        std::uint64_t token_ = 0;
    };

    // Held by the one refresh in flight; frees the slot (and wakes whoever waits for it) when
    // dropped, unless the slot went to another refresh since.
    class RefreshGuard {
    public:
        RefreshGuard(RefreshGuard&&) noexcept = default;
        RefreshGuard& operator=(RefreshGuard&&) noexcept = default;
        ~RefreshGuard();
        std::uint64_t token() const { return token_; }

    private:
        friend class StrategyContractState;
        RefreshGuard(std::shared_ptr<StrategyContractState> state, std::uint64_t token)
            : state_(std::move(state)), token_(token) {}
        std::shared_ptr<StrategyContractState> state_;
        std::uint64_t token_ = 0;
    };

    StrategyContractState();
    ~StrategyContractState();

    // The serving connection. Setting another one (or the first) empties the cached list and
    // raises its revision.
    void set_adapter(std::string_view connection_id);
    std::optional<std::string> adapter() const;
    // The logout's reset: no serving connection, no cached list, and a raised revision, so that a
    // refresh still in flight for the old session cannot commit its list.
    void clear();

    std::uint64_t current_revision() const;
    // The committed list with the current revision, once a refresh has stored one.
    std::optional<StrategyContractList> snapshot() const;
    // The same, only while the list is ready to be answered from: a refresh committed it and no
    // reset (another serving connection, the logout's) emptied the cache since.
    std::optional<StrategyContractList> ready_snapshot() const;

    // Starts a change when none is active.
    std::optional<MutationGuard> try_begin_mutation();
    bool mutation_active() const;
    bool holds_mutation(const MutationGuard& guard) const;
    // Waits until the active change (if any) ends; true when it had to wait.
    boost::asio::awaitable<bool> wait_for_active_mutation();

    // Takes the refresh slot; none while another refresh holds it.
    std::optional<RefreshGuard> begin_refresh();
    // Waits until the refresh in flight (if any) frees its slot, committed, failed or dropped;
    // true when it had to wait.
    boost::asio::awaitable<bool> wait_for_refresh();
    // Stores `list` as the next revision when the revision is still `expected_revision` and no
    // change is active; the committed snapshot (its `revision` set), else none (list discarded).
    std::optional<StrategyContractList> commit_refresh(std::uint64_t expected_revision,
                                                       StrategyContractList list);

private:
    void end_mutation(std::uint64_t token);
    void end_refresh(std::uint64_t token);

    mutable std::mutex adapter_mutex_;
    std::optional<std::string> adapter_;

    mutable std::mutex list_mutex_;
    std::uint64_t revision_ = 0;
    std::optional<StrategyContractList> list_;
    bool ready_ = false;

    mutable std::mutex change_mutex_;
    std::uint64_t next_change_ = 0;
    std::optional<std::uint64_t> active_change_;
    std::shared_ptr<ozmira_shared::async::Watch<bool>> change_done_;

    mutable std::mutex refresh_mutex_;
    std::uint64_t next_refresh_ = 0;
    std::optional<std::uint64_t> active_refresh_;
    std::shared_ptr<ozmira_shared::async::Watch<bool>> refresh_done_;
};

// Success while `guard` still holds the active change; else "ST0006".
ozmira_shared::Result<void> check_strategy_mutation_guard(
    const StrategyContractState& state, const StrategyContractState::MutationGuard& guard);

// "STRATEGY\<name>\<date>" per contract, in list order, name and date trimmed.
std::vector<std::string> strategy_contract_lines(const std::vector<StrategyContract>& contracts);

// Forgets the cached list when `connection_id` serves it (the list of a connection whose route
// moved or that is gone must not be served); another connection's list stays.
void strategy_contract_state_forget_adapter(StrategyContractState& state,
                                            std::string_view connection_id);

}  // namespace ozmira_halvo::state::strategy_state
