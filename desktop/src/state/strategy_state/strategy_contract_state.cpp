#include "state/strategy_state/strategy_contract_state.hpp"

#include <limits>

#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::strategy_state {

namespace {
std::uint64_t saturating_next(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}
// Waits until the change or refresh whose end `receiver` watches has ended (or its watch is gone).
boost::asio::awaitable<void> wait_until_ended(ozmira_shared::async::WatchReceiver<bool> receiver) {
    while (!*receiver.borrow()) {
        auto changed = co_await receiver.changed();
        if (!changed) break;
    }
}
}  // namespace

StrategyContractState::StrategyContractState() = default;
StrategyContractState::~StrategyContractState() = default;

StrategyContractState::MutationGuard::~MutationGuard() {
    if (state_) state_->end_mutation(token_);
}

StrategyContractState::RefreshGuard::~RefreshGuard() {
    if (state_) state_->end_refresh(token_);
}

void StrategyContractState::set_adapter(std::string_view connection_id) {
    std::lock_guard key_lock(adapter_mutex_);
    if (adapter_ && *adapter_ == connection_id) return;
    {
        std::lock_guard list_lock(list_mutex_);
        list_.reset();
        ready_ = false;
        revision_ = saturating_next(revision_);
    }
    adapter_ = std::string(connection_id);
}

void StrategyContractState::clear() {
    std::lock_guard key_lock(adapter_mutex_);
    {
        std::lock_guard list_lock(list_mutex_);
        list_.reset();
        ready_ = false;
        revision_ = saturating_next(revision_);
    }
    adapter_.reset();
}

std::optional<std::string> StrategyContractState::adapter() const {
    std::lock_guard lock(adapter_mutex_);
    return adapter_;
}

std::uint64_t StrategyContractState::current_revision() const {
    std::lock_guard lock(list_mutex_);
    return revision_;
}

std::optional<StrategyContractList> StrategyContractState::snapshot() const {
    std::lock_guard lock(list_mutex_);
    if (!list_) return std::nullopt;
    auto copy = *list_;
    copy.revision = revision_;
    return copy;
}

std::optional<StrategyContractList> StrategyContractState::ready_snapshot() const {
    std::lock_guard lock(list_mutex_);
    if (!list_ || !ready_) return std::nullopt;
    auto copy = *list_;
    copy.revision = revision_;
    return copy;
}

std::optional<StrategyContractState::MutationGuard> StrategyContractState::try_begin_mutation() {
    std::lock_guard lock(change_mutex_);
    if (active_change_) return std::nullopt;
    next_change_ = saturating_next(next_change_);
    active_change_ = next_change_;
    change_done_ = std::make_shared<ozmira_shared::async::Watch<bool>>(false);
    return MutationGuard(shared_from_this(), next_change_);
}

bool StrategyContractState::mutation_active() const {
    std::lock_guard lock(change_mutex_);
    return active_change_.has_value();
}

bool StrategyContractState::holds_mutation(const MutationGuard& guard) const {
    std::lock_guard lock(change_mutex_);
    return guard.state_.get() == this && active_change_ == guard.token_;
}

void StrategyContractState::end_mutation(std::uint64_t token) {
    std::shared_ptr<ozmira_shared::async::Watch<bool>> done;
    {
        std::lock_guard lock(change_mutex_);
        if (active_change_ != token) return;
        active_change_.reset();
        done = std::move(change_done_);
    }
    if (done) done->send(true);
}

boost::asio::awaitable<bool> StrategyContractState::wait_for_active_mutation() {
    std::optional<ozmira_shared::async::WatchReceiver<bool>> receiver;
    {
        // Subscribed under the lock, before the change can end: its end is never missed.
        std::lock_guard lock(change_mutex_);
        if (!active_change_ || !change_done_) co_return false;
        receiver.emplace(change_done_->subscribe());
    }
    co_await wait_until_ended(std::move(*receiver));
    co_return true;
}

std::optional<StrategyContractState::RefreshGuard> StrategyContractState::begin_refresh() {
    std::lock_guard lock(refresh_mutex_);
    if (active_refresh_) return std::nullopt;
    next_refresh_ = saturating_next(next_refresh_);
    active_refresh_ = next_refresh_;
    refresh_done_ = std::make_shared<ozmira_shared::async::Watch<bool>>(false);
    return RefreshGuard(shared_from_this(), next_refresh_);
}

boost::asio::awaitable<bool> StrategyContractState::wait_for_refresh() {
    std::optional<ozmira_shared::async::WatchReceiver<bool>> receiver;
    {
        // Subscribed under the lock, before the slot can be freed: its end is never missed.
        std::lock_guard lock(refresh_mutex_);
        if (!active_refresh_ || !refresh_done_) co_return false;
        receiver.emplace(refresh_done_->subscribe());
    }
    co_await wait_until_ended(std::move(*receiver));
    co_return true;
}

void StrategyContractState::end_refresh(std::uint64_t token) {
    std::shared_ptr<ozmira_shared::async::Watch<bool>> done;
    {
        std::lock_guard lock(refresh_mutex_);
        if (active_refresh_ != token) return;
        active_refresh_.reset();
        done = std::move(refresh_done_);
    }
    if (done) done->send(true);
}

std::optional<StrategyContractList> StrategyContractState::commit_refresh(
    std::uint64_t expected_revision, StrategyContractList list) {
    // The list's lock, then the change marker's: a change cannot begin between the test and the
    // store.
    std::lock_guard lock(list_mutex_);
    if (revision_ != expected_revision || mutation_active()) return std::nullopt;
    revision_ = saturating_next(revision_);
    list.revision = revision_;
    list_ = list;
    ready_ = true;
    return list;
}

ozmira_shared::Result<void> check_strategy_mutation_guard(
    const StrategyContractState& state, const StrategyContractState::MutationGuard& guard) {
    if (state.holds_mutation(guard)) return ozmira_shared::Ok;
    return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("ST0006"));
}

std::vector<std::string> strategy_contract_lines(const std::vector<StrategyContract>& contracts) {
    using ozmira_shared::utils::white_space::trim_white_space;
    std::vector<std::string> lines;
    lines.reserve(contracts.size());
    for (const auto& contract : contracts) {
        std::string line = "STRATEGY\\";
        line += trim_white_space(contract.contract_name);
        line += '\\';
        line += trim_white_space(contract.contract_date);
        lines.push_back(std::move(line));
    }
    return lines;
}

void strategy_contract_state_forget_adapter(StrategyContractState& state,
                                            std::string_view connection_id) {
    if (state.adapter() == connection_id) state.clear();
}

}  // namespace ozmira_halvo::state::strategy_state
