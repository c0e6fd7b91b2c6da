// Reaches what the monitor state's snapshot does not show: the row values only an evaluation sets,
// the strategy flags, the confirmed strategy rules and counters near their largest value.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::state::monitoring {
struct MonitorStateTestPeer {
    static std::vector<dtos::monitoring::MonitorRow>& entries(MonitorState& s) {
        return s.entries_;
    }
    static void set_revisions(MonitorState& s, std::uint64_t value) {
        s.revision_ = value;
        s.config_revision_ = value;
        s.strategy_sync_sequence_ = value;
    }
    static std::uint64_t generation(const MonitorState& s) {
        const std::lock_guard lock(s.mutex_);
        return s.generation_;
    }
    static std::uint64_t sync_sequence(const MonitorState& s) { return s.strategy_sync_sequence_; }
    static bool sync_pending(const MonitorState& s) { return s.strategy_sync_pending_; }
    static bool write_pending(const MonitorState& s) { return s.strategy_write_pending_; }
    static void verify(MonitorState& s, const std::string& rule_id) {
        s.verified_strategy_rules_.insert(rule_id);
    }
    static std::size_t pending_alerts(const MonitorState& s) {
        const std::lock_guard lock(s.mutex_);
        return s.pending_alerts_.size();
    }
    // An alert as if a rule had just fired it.
    static void push_pending(MonitorState& s, PendingMonitorAlert pending) {
        const std::lock_guard lock(s.mutex_);
        s.pending_alerts_.push_back(std::move(pending));
    }
    static bool has_fence(const MonitorState& s, const std::string& contract_id) {
        const std::lock_guard lock(s.mutex_);
        return s.sample_fences_.contains(contract_id);
    }
    static std::optional<bool> last_outcome(const MonitorState& s, const std::string& rule_id) {
        const std::lock_guard lock(s.mutex_);
        for (std::size_t i = 0; i < s.entries_.size(); ++i)
            if (s.entries_[i].rule.id == rule_id) return s.last_outcomes_[i];
        return std::nullopt;
    }
};
}  // namespace ozmira_halvo::state::monitoring
