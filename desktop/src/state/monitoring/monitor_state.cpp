#include "state/monitoring/monitor_state.hpp"

#include <algorithm>
#include <limits>

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::state::monitoring {

namespace {

using domain::monitoring::MonitorStatus;

void raise(std::uint64_t& counter) {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// Retention of the alert history, in days, as shown before a setting was applied.
constexpr std::uint16_t kShownRetentionDays = 30;

dtos::monitoring::MonitorRow fresh_row(domain::monitoring::MonitorRule rule) {
    dtos::monitoring::MonitorRow row;
    row.status = !rule.enabled   ? MonitorStatus::disabled
                 : rule.strategy ? MonitorStatus::needs_attention
                                 : MonitorStatus::waiting;
    row.rule = std::move(rule);
    return row;
}

}  // namespace

std::uint64_t MonitorState::bind_session(const SessionIdentity& identity) {
    std::lock_guard lock(mutex_);
    reset_locked();
    session_ = identity;
    return generation_;
}

bool MonitorState::hydrate_rules(std::uint64_t generation,
                                 std::vector<domain::monitoring::MonitorRule> rules) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    entries_.clear();
    entries_.reserve(rules.size());
    for (auto& rule : rules) entries_.push_back(fresh_row(std::move(rule)));
    ready_ = true;
    raise(revision_);
    raise(config_revision_);
    return true;
}

void MonitorState::reset() {
    std::lock_guard lock(mutex_);
    reset_locked();
}

void MonitorState::reset_locked() {
    session_.reset();
    raise(generation_);
    ready_ = false;
    entries_.clear();
    raise(revision_);
    config_revision_ = 0;
    raise(history_revision_);
    strategy_sync_sequence_ = 0;
    strategy_sync_pending_ = false;
    strategy_write_pending_ = false;
    verified_strategy_rules_.clear();
    awaiting_fresh_data_.clear();
    market_data_samples_.clear();
    pending_strategy_keys_.clear();
    rules_pending_removal_.clear();
}

bool MonitorState::is_bound_to_session(const MonitorStrategyContext& context) const {
    std::lock_guard lock(mutex_);
    return session_ == context.identity;
}

void MonitorState::suspend(dtos::monitoring::MonitorRow& row) {
    row.status = row.rule.enabled ? MonitorStatus::needs_attention : MonitorStatus::disabled;
    row.left_value.reset();
    row.right_value.reset();
    row.condition_values.clear();
}

const std::string& MonitorState::followed_key(const dtos::monitoring::MonitorRow& row) const {
    const auto pending = pending_strategy_keys_.find(row.rule.id);
    return pending != pending_strategy_keys_.end() ? pending->second : row.rule.strategy->key;
}

void MonitorState::collect_session_entries(const SessionIdentity& identity,
                                           const std::optional<MonitorStrategyChange>& change) {
    std::lock_guard lock(mutex_);
    if (session_ != identity) return;
    bool any_linked = false;
    for (const auto& row : entries_) any_linked = any_linked || row.rule.strategy.has_value();
    if (!any_linked) return;
    if (change) {
        for (const auto& row : entries_) {
            if (row.rule.strategy && row.rule.strategy->st_group == change->st_group &&
                followed_key(row) == change->old_key)
                pending_strategy_keys_[row.rule.id] = change->new_key;
        }
    }
    raise(strategy_sync_sequence_);
    strategy_sync_pending_ = true;
    verified_strategy_rules_.clear();
    for (auto& row : entries_)
        if (row.rule.strategy) suspend(row);
    raise(revision_);
    raise(config_revision_);
}

void MonitorState::schedule_strategy_rule_removal(const SessionIdentity& identity,
                                                  const std::set<std::string>& deleted_keys,
                                                  const std::string& st_group) {
    std::lock_guard lock(mutex_);
    if (session_ != identity) return;
    std::set<std::string> selected;
    for (const auto& row : entries_) {
        if (row.rule.strategy && row.rule.strategy->st_group == st_group &&
            deleted_keys.contains(followed_key(row)))
            selected.insert(row.rule.id);
    }
    if (selected.empty()) return;
    for (const auto& id : selected) {
        verified_strategy_rules_.erase(id);
        awaiting_fresh_data_.erase(id);
    }
    for (auto& row : entries_)
        if (selected.contains(row.rule.id)) suspend(row);
    rules_pending_removal_.merge(selected);
    raise(strategy_sync_sequence_);
    strategy_sync_pending_ = true;
    strategy_write_pending_ = true;
    raise(revision_);
    raise(config_revision_);
}

ozmira_shared::Result<MonitorCleanupStatus> MonitorState::strategy_rule_ids(
    const SessionIdentity& identity) const {
    std::lock_guard lock(mutex_);
    if (!ready_ || session_ != identity)
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0003"));
    MonitorCleanupStatus status{config_revision_, std::nullopt};
    if (!rules_pending_removal_.empty()) status.next_rule_id = *rules_pending_removal_.begin();
    return status;
}

ozmira_shared::Result<MonitorCleanupStatus> MonitorState::remove_rules_pending_removal(
    const SessionIdentity& identity) {
    std::lock_guard lock(mutex_);
    if (!ready_ || session_ != identity)
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0003"));
    if (!rules_pending_removal_.empty()) {
        std::erase_if(entries_, [&](const dtos::monitoring::MonitorRow& row) {
            return rules_pending_removal_.contains(row.rule.id);
        });
        for (const auto& id : rules_pending_removal_) pending_strategy_keys_.erase(id);
        rules_pending_removal_.clear();
        strategy_write_pending_ = true;
        raise(revision_);
        raise(config_revision_);
    }
    return MonitorCleanupStatus{config_revision_, std::nullopt};
}

dtos::monitoring::MonitorSnapshot MonitorState::current_snapshot() const {
    std::lock_guard lock(mutex_);
    dtos::monitoring::MonitorSnapshot snapshot;
    snapshot.revision = revision_;
    snapshot.config_revision = config_revision_;
    snapshot.history_revision = history_revision_;
    snapshot.retention_days = kShownRetentionDays;
    snapshot.ready = ready_;
    snapshot.rows = entries_;
    return snapshot;
}

namespace {

bool operand_reads(const domain::monitoring::MonitorOperand& operand,
                   std::string_view contract_id) {
    const auto* market = std::get_if<domain::monitoring::MonitorMarketDataOperand>(&operand);
    return market != nullptr && market->contract_id == contract_id;
}

bool rule_reads(const domain::monitoring::MonitorRule& rule, std::string_view contract_id) {
    if (operand_reads(rule.left, contract_id) || operand_reads(rule.right, contract_id))
        return true;
    return std::any_of(rule.additional_conditions.begin(), rule.additional_conditions.end(),
                       [&](const auto& condition) {
                           return operand_reads(condition.left, contract_id) ||
                                  operand_reads(condition.right, contract_id);
                       });
}

}  // namespace

bool MonitorState::is_contract_monitored(std::string_view contract_id) const {
    const std::lock_guard lock(mutex_);
    if (!session_) return false;
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& row) {
        return row.rule.enabled && rule_reads(row.rule, contract_id);
    });
}

void MonitorState::apply_market_data_sample(
    const SessionIdentity& identity, std::string_view scope_key,
    const ozmira_shared::nats::nats_payload::MarketDataPrice& sample, std::uint64_t now_ms) {
    const std::lock_guard lock(mutex_);
    if (session_ != identity) return;
    market_data_samples_.insert_or_assign(sample.contract_id,
                                          MarketDataSample{std::string(scope_key), sample, now_ms});
}

std::optional<MonitorState::MarketDataSample> MonitorState::latest_market_data_sample(
    std::string_view contract_id) const {
    const std::lock_guard lock(mutex_);
    const auto found = market_data_samples_.find(contract_id);
    if (found == market_data_samples_.end()) return std::nullopt;
    return found->second;
}

}  // namespace ozmira_halvo::state::monitoring
