// The monitoring rules as the program holds them while it runs: the session they serve, each
// rule's row (status and last values), the counters shown to the front end and the strategy
// links still to be confirmed against the strategy contract list.
//
// One mutex guards everything; every operation holds it from start to end and waits for nothing
// else under it. Work that belongs to one session names that session's identity and does nothing
// once the state serves another, so a slow caller of a signed-out user never reaches the next
// user's rules. Counters saturate at their largest value instead of wrapping, so "keep the highest
// revision" never goes back.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/auth_dm/session_dm.hpp"
#include "domain/monitoring/monitor.hpp"
#include "dtos/monitoring/monitor_dto.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::monitoring {

using domain::auth_dm::SessionIdentity;

// A strategy contract whose key changed: the rules of `st_group` that followed `old_key` follow
// `new_key` from now on.
struct MonitorStrategyChange {
    std::string old_key;
    std::string new_key;
    std::string st_group;

    friend bool operator==(const MonitorStrategyChange&, const MonitorStrategyChange&) = default;
};

// Who reports on the strategy side: the session the strategy contract list was read under, and
// the list's group when it has one.
struct MonitorStrategyContext {
    SessionIdentity identity;
    std::optional<std::string> st_group;
};

// Where the clean-up after a strategy deletion stands: the rule set's revision (the expected
// revision of the next delete) and the first rule still awaiting removal, if any.
struct MonitorCleanupStatus {
    std::uint64_t config_revision = 0;
    std::optional<std::string> next_rule_id;

    friend bool operator==(const MonitorCleanupStatus&, const MonitorCleanupStatus&) = default;
};

class MonitorState {
public:
    MonitorState() = default;
    MonitorState(const MonitorState&) = delete;
    MonitorState& operator=(const MonitorState&) = delete;

    // Serves `identity` from now on, from a clean state (as `reset`); returns the new binding
    // generation, which a hydration must quote.
    std::uint64_t bind_session(const SessionIdentity& identity);
    // Takes the bound user's rules (fresh rows: "disabled" when off, "needs_attention" when linked
    // to a strategy, "waiting" otherwise) and makes the state ready; false, and nothing changed,
    // when `generation` is no longer the binding's.
    bool hydrate_rules(std::uint64_t generation,
                       std::vector<domain::monitoring::MonitorRule> rules);
    // Forgets the ended session: unbound, not ready, no rules. The revision keeps rising.
    void reset();

    bool is_bound_to_session(const MonitorStrategyContext& context) const;

    // After a strategy contract change (with a rename: `change`), while bound to `identity` and
    // holding rules linked to a strategy: a renamed contract's rules of its group follow the new
    // key, every linked rule is suspended until the next strategy synchronisation confirms it
    // ("needs_attention" when enabled, "disabled" otherwise, values cleared), and the change is
    // counted. Nothing otherwise.
    void collect_session_entries(const SessionIdentity& identity,
                                 const std::optional<MonitorStrategyChange>& change);
    // After strategy contracts of `st_group` were deleted, while bound to `identity`: the rules
    // linked to one of `deleted_keys` (through their followed key, where a rename left one) are
    // suspended and scheduled for removal; when any was, the change is counted and due for saving.
    void schedule_strategy_rule_removal(const SessionIdentity& identity,
                                        const std::set<std::string>& deleted_keys,
                                        const std::string& st_group);
    // The clean-up status for `identity`; "MN0003" unless the state is ready and bound to it.
    ozmira_shared::Result<MonitorCleanupStatus> strategy_rule_ids(
        const SessionIdentity& identity) const;

    // Removes the rules scheduled for removal after strategy deletions, while ready and bound to
    // `identity` ("MN0003" otherwise); the clean-up status afterwards.
    ozmira_shared::Result<MonitorCleanupStatus> remove_rules_pending_removal(
        const SessionIdentity& identity);

    // Everything the front end is shown, as it stands.
    dtos::monitoring::MonitorSnapshot current_snapshot() const;
    // Whether an enabled rule of the bound session reads the contract's prices (an operand of its
    // comparison or of one of its further conditions).
    bool is_contract_monitored(std::string_view contract_id) const;
    // A price sample of a watched contract, taken under `scope_key` at `now_ms`: kept as the
    // contract's latest while the state serves `identity`, dropped otherwise. The rules' price
    // conditions are evaluated from these samples.
    void apply_market_data_sample(const SessionIdentity& identity, std::string_view scope_key,
                                  const ozmira_shared::nats::nats_payload::MarketDataPrice& sample,
                                  std::uint64_t now_ms);
    struct MarketDataSample {
        std::string scope_key;
        ozmira_shared::nats::nats_payload::MarketDataPrice price;
        std::uint64_t at_ms = 0;
    };
    std::optional<MarketDataSample> latest_market_data_sample(std::string_view contract_id) const;

private:
    friend struct MonitorStateTestPeer;

    void reset_locked();
    void suspend(dtos::monitoring::MonitorRow& row);
    const std::string& followed_key(const dtos::monitoring::MonitorRow& row) const;

    mutable std::mutex mutex_;
    std::optional<SessionIdentity> session_;
    std::uint64_t generation_ = 0;
    bool ready_ = false;
    std::vector<dtos::monitoring::MonitorRow> entries_;
    std::uint64_t revision_ = 0;
    std::uint64_t config_revision_ = 0;
    std::uint64_t history_revision_ = 0;
    // Raised by every change that makes a running strategy synchronisation obsolete.
    std::uint64_t strategy_sync_sequence_ = 0;
    bool strategy_sync_pending_ = false;
    bool strategy_write_pending_ = false;
    // Strategy-linked rules confirmed by the last synchronisation: only these are evaluated.
    std::set<std::string> verified_strategy_rules_;
    // Confirmed rules waiting for a fresh sample of each listed contract.
    std::map<std::string, std::set<std::string>> awaiting_fresh_data_;
    // Rule id to the key it follows after a rename, until the next synchronisation.
    std::map<std::string, std::string> pending_strategy_keys_;
    std::set<std::string> rules_pending_removal_;
    std::map<std::string, MarketDataSample, std::less<>> market_data_samples_;
};

}  // namespace ozmira_halvo::state::monitoring
