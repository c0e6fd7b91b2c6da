// The monitoring rules as the program holds them while it runs: the session they serve, each
// rule's row (status and last values), the latest price sample of every monitored contract, the
// last definite outcome of each rule, the alerts that fired and wait to be written, the recent
// alert history, the active alerts, the counters shown to the front end and the strategy links
// still to be confirmed against the strategy contract list.
//
// One mutex guards everything; every operation holds it from start to end and waits for nothing
// else under it: no file, no channel, no other lock, no system call (alert ids come from a
// generator seeded once at construction). Callers that pass the session's transition gate take it
// before this lock, never while holding it. Work that belongs to one session names that session's
// identity, or quotes the binding generation it was prepared under, and does nothing once the
// state serves another, so a slow caller of a signed-out user never reaches the next user's rules.
//
// An operation builds what it changes before it stores it and stores by moves that cannot throw,
// so a failed allocation inside the lock leaves the state as it was and usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/auth_dm/session_dm.hpp"
#include "domain/monitoring/evaluation.hpp"
#include "domain/monitoring/monitor.hpp"
#include "dtos/monitoring/monitor_dto.hpp"
#include "ozmira_runtime_safety/monotonic_fence.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::dtos::events_dtos {
struct StrategyContractRename;
}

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

// More alerts than this waiting to be written and the next one is not made: the state stops
// taking samples and edits until it is hydrated again.
inline constexpr std::size_t kMonitorPendingAlertLimit = 1024;
// The history writer's batch.
inline constexpr std::size_t kMonitorPendingCopyBatch = 32;

// An alert that fired and is not yet confirmed written to its owner's history folder.
struct PendingMonitorAlert {
    domain::monitoring::MonitorAlert alert;
    std::string owner;  // the user name of the session it fired under
    std::uint64_t generation = 0;
    // Becomes its rule's active alert once written; cleared by an acknowledgement or stop of the
    // alert and when its rule changes, goes or loses its strategy legs.
    bool activates = true;

    friend bool operator==(const PendingMonitorAlert&, const PendingMonitorAlert&) = default;
};

// A bounded first-in-first-out list of alerts, oldest first.
struct AlertHistoryWindow {
    std::vector<domain::monitoring::MonitorAlert> alerts;
    std::uint64_t limit = domain::monitoring::kMonitorAlertLimit;
    std::uint64_t evicted = 0;  // dropped to make room (saturating)
    std::uint64_t refused = 0;  // refused while full (saturating)
    bool refuse_when_full = false;

    // Appends the alert, making room by dropping the oldest; a full window that refuses hands the
    // alert back unstored.
    std::optional<domain::monitoring::MonitorAlert> push(domain::monitoring::MonitorAlert alert);
};

// Field by field, constants compared as floats (0 equals -0, NaN equals nothing).
bool monitor_rule_eq(const domain::monitoring::MonitorRule& a,
                     const domain::monitoring::MonitorRule& b);
// Whether an alert's rule copy concerns the contract (its main contracts or its strategy key);
// every alert concerns "no contract".
bool monitor_target_matches(const std::optional<std::string>& contract_id,
                            const domain::monitoring::MonitorRule& rule);

// One strategy synchronisation between its steps: prepared under the state's lock, resolved and
// written by the central task without it, then committed (or failed) under the lock again, where
// the binding generation and the sequence decide whether it still applies.
struct StrategySyncRequest {
    std::optional<std::uint64_t> list_revision;  // the list it is based on; none: no list
    std::vector<domain::monitoring::MonitorRule> rules;
    domain::monitoring::MonitorPendingStrategyKeys pending_keys;  // renames to apply
    domain::monitoring::MonitorLegModeLabels leg_mode_labels;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::set<std::string> verified;  // rules whose legs resolved
    std::set<std::string> removal;   // rules to drop
    bool apply = false;              // the resolved rules differ and replace the state's
    bool write = false;              // the resolved rules go to the rules file before the commit

    friend bool operator==(const StrategySyncRequest&, const StrategySyncRequest&) = default;
};

// Outside every lock: drops the rules of `removal`, gives each renamed rule its pending key and
// points each strategy-linked rule at its legs in `list` (`verified` when they resolve); `apply`
// and `write` when that changed a rule. Without a list no rule is verified.
StrategySyncRequest resolve_strategy_sync(
    StrategySyncRequest request,
    const std::optional<ozmira_shared::nats::nats_payload::StrategyContractList>& list);

// A save or delete as it would leave the rule list, and the binding it was prepared under.
struct PreparedMonitorRules {
    std::uint64_t generation = 0;
    std::vector<domain::monitoring::MonitorRule> rules;
};

class MonitorState {
public:
    MonitorState();
    MonitorState(const MonitorState&) = delete;
    MonitorState& operator=(const MonitorState&) = delete;

    // ---- Binding and hydration.

    // Serves `identity` from now on, from a clean state (as `reset`); returns the new binding
    // generation, which hydration results must quote.
    std::uint64_t bind_session(const SessionIdentity& identity);
    // Forgets the session and everything of it but the alerts still to be written: unbound, not
    // ready, no rules. The generation, `revision` and `historyRevision` keep rising;
    // `configRevision` is 0 again.
    void reset();
    bool is_bound_to(const SessionIdentity& identity) const;
    // Whether any session is served.
    bool is_bound() const;
    // Refuses samples and edits from now on (until hydrated again); the revision moves when that
    // changed anything.
    void mark_not_ready();
    // The same because a file step failed: snapshots of this binding carry `error` (the first one
    // given) as their `storageError` until the next binding or reset.
    void mark_storage_unavailable(ozmira_shared::error::ApiError error);
    bool is_bound_to_session(const MonitorStrategyContext& context) const;
    // Takes the bound user's rules (fresh rows: "disabled" when off, "needs_attention" when linked
    // to a strategy, "waiting" otherwise) and makes the state ready; false, and nothing changed,
    // when `generation` is no longer the binding's.
    bool hydrate_rules(std::uint64_t generation,
                       std::vector<domain::monitoring::MonitorRule> rules);
    // Takes the bound user's alert history (newest first): the newest 200 form the window, and
    // `retention_days` becomes the applied retention. False when `generation` is gone.
    bool load_history(std::uint64_t generation,
                      std::vector<domain::monitoring::MonitorAlert> alerts,
                      std::uint16_t retention_days);

    // ---- Snapshots.

    // Everything the front end is shown, as it stands.
    dtos::monitoring::MonitorSnapshot current_snapshot() const;
    // The same for `identity`: another identity (or none bound) sees the revisions and the
    // retention only, not ready.
    dtos::monitoring::MonitorSnapshot snapshot(const SessionIdentity& identity) const;

    // ---- Market data.

    // Whether a ready state has an enabled rule that reads the contract (one look-up: every price
    // tick asks).
    bool is_contract_monitored(std::string_view contract_id) const;
    // The contracts the evaluable rules read, each once, in byte order.
    std::vector<std::string> monitored_contract_ids() const;
    // Those of them with no sample yet, in byte order.
    std::vector<std::string> monitored_contracts_without_sample() const;
    // The route samples are accepted under; a change empties the samples and evaluates every rule.
    void set_market_data_route(const std::optional<std::string>& route_key, std::uint64_t now_ms);
    // The periodic pass that turns rows stale as samples age; without a route the samples go.
    void evaluate_stale(std::uint64_t now_ms, bool route_present);
    // A price sample of a monitored contract taken under `route_key`: kept and evaluated against
    // the rules that read its contract when the state is ready, serves `identity` under that route
    // and the contract's chart sequence moved forward; dropped silently otherwise.
    void apply_market_data_sample(const SessionIdentity& identity, std::string_view route_key,
                                  const ozmira_shared::nats::nats_payload::MarketDataPrice& sample,
                                  std::uint64_t now_ms);
    // The latest accepted sample of a contract.
    std::optional<ozmira_shared::nats::nats_payload::MarketDataPrice> latest_market_data_sample(
        std::string_view contract_id) const;

    // ---- Alerts.

    // How many alerts wait to be written.
    std::size_t pending_alert_count() const;
    // Copies of the first 32 alerts waiting to be written, in queue order.
    std::vector<PendingMonitorAlert> copy_pending_alerts() const;
    // The history files hold `written` now: it leaves the queue and, when it fired under the
    // current binding, joins the window and (unless acknowledged meanwhile, or its rule changed)
    // becomes its rule's active alert.
    void publish_pending_alert(const PendingMonitorAlert& written);
    void acknowledge_alert(std::string_view alert_id);
    // Acknowledges every alert concerning the contract (all without one); MN0001, changing
    // nothing, for a contract id that is not identifier text.
    ozmira_shared::Result<void> stop_alerts(const std::optional<std::string>& contract_id);
    // Drops the window's alerts older than the retention (and those with no finite time).
    void prune_history(std::uint64_t now_ms, std::uint16_t retention_days);

    // ---- Rules.

    // The rule list a save or delete would produce, the state unchanged: MN0003 when not ready,
    // MN0002 for a stale revision or a save of a rule awaiting removal, MN0001 for an acknowledge
    // or stop and for a rule the validation refuses.
    ozmira_shared::Result<PreparedMonitorRules> prepare_rule_mutation(
        std::uint64_t expected_revision, dtos::monitoring::MonitorMutation mutation) const;
    // Stores the prepared list once it is written to the rules file; false when the binding or the
    // rule set moved meanwhile (a moved rule set makes the next strategy synchronisation write
    // the file again). A stored list makes a running strategy synchronisation obsolete.
    bool commit_rules(std::uint64_t generation, std::uint64_t prepared_revision,
                      std::vector<domain::monitoring::MonitorRule> rules);

    // ---- Strategy links.

    // Whether a synchronisation is due against the list of `list_revision` (and, when given, the
    // leg-mode table): never without a strategy-linked rule.
    bool strategy_sync_needed(
        std::uint64_t list_revision,
        const std::optional<domain::monitoring::MonitorLegModeLabels>& leg_mode_labels) const;
    // While bound to `identity` and holding rules linked to a strategy: with a rename, the rules
    // of its group that follow the old key follow the new one; every linked rule is suspended
    // until the next synchronisation confirms it ("needs_attention" when enabled, "disabled"
    // otherwise, values cleared) and a running synchronisation is made obsolete. Nothing
    // otherwise, not even a revision.
    void invalidate_strategy_rules(const SessionIdentity& identity,
                                   const std::optional<MonitorStrategyChange>& rename);
    // The strategy contract list was committed, listed or refreshed (`list`, with the `rename` its
    // change made), or is no longer known (neither): a rename always invalidates; a list the last
    // synchronisation was already based on changes nothing.
    void note_strategy_contracts_changed(
        const SessionIdentity& identity,
        const std::optional<ozmira_shared::nats::nats_payload::StrategyContractList>& list,
        const std::optional<dtos::events_dtos::StrategyContractRename>& rename);
    // After strategy contracts of `st_group` were deleted, while bound to `identity`: the rules
    // linked to one of `deleted_keys` (through their followed key, where a rename left one) are
    // suspended and scheduled for removal; when any was, the change is counted and due for saving.
    void schedule_strategy_rule_removal(const SessionIdentity& identity,
                                        const std::set<std::string>& deleted_keys,
                                        const std::string& st_group);
    // The rule set's revision and the smallest rule id awaiting removal, which the deletion
    // removes one by one; "MN0003" unless the state is ready and bound to `identity`.
    ozmira_shared::Result<MonitorCleanupStatus> next_pending_rule_removal(
        const SessionIdentity& identity) const;
    // A synchronisation against the list of `list_revision` (none: no list) and the leg-mode
    // table, when one is due; a changed table suspends every enabled linked rule first.
    std::optional<StrategySyncRequest> prepare_strategy_sync(
        const std::optional<std::uint64_t>& list_revision,
        const domain::monitoring::MonitorLegModeLabels& leg_mode_labels);
    // Applies a resolved synchronisation unless the binding or the sequence moved since it was
    // prepared (then it is due again, writing the file when it had to); whether it applied.
    bool commit_strategy_sync(StrategySyncRequest request);
    // The list or the broker metadata moved under a synchronisation: every enabled linked rule is
    // suspended and the synchronisation is due again.
    void fail_strategy_sync(StrategySyncRequest request);

private:
    friend struct MonitorStateTestPeer;

    using Row = dtos::monitoring::MonitorRow;
    using RuleIds = std::set<std::string, std::less<>>;

    // Lock held by the caller for all below.
    void reset_data();
    void replace_rules(std::vector<domain::monitoring::MonitorRule> rules);
    // Every rule; a sample evaluates only the rules of its contract (`enabled_contracts_`).
    void evaluate_rules(std::uint64_t now_ms);
    // Without content: the counters and the retention only, not ready.
    dtos::monitoring::MonitorSnapshot build_monitor_snapshot(bool with_content) const;
    bool is_evaluable(const domain::monitoring::MonitorRule& rule) const;
    // False when the pass must end (the pending queue is full).
    bool evaluate_entry(std::size_t position, std::uint64_t now_ms);
    // The enabled rules by main contract, for the per-tick check and the filtered pass.
    void rebuild_enabled_contracts();
    // Keeps samples and fences of the contracts an evaluable rule reads only.
    void retain_monitored_samples();
    std::string new_alert_id();
    void suspend(Row& row);
    const std::string& followed_key(const Row& row) const;
    bool has_strategy_rules() const;
    bool sync_needed(std::optional<std::uint64_t> list_revision,
                     const domain::monitoring::MonitorLegModeLabels* leg_mode_labels) const;
    void invalidate(const std::optional<MonitorStrategyChange>& rename);
    // Every enabled strategy-linked row "needs_attention", values cleared; no confirmed rule.
    void suspend_enabled_strategy_rules();

    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };

    mutable std::mutex mutex_;
    std::optional<SessionIdentity> session_;
    std::uint64_t generation_ = 0;
    bool ready_ = false;
    std::optional<ozmira_shared::error::ApiError> storage_error_;  // why not ready, when files are
    std::vector<Row> entries_;
    std::uint64_t revision_ = 0;
    std::uint64_t config_revision_ = 0;
    std::uint64_t history_revision_ = 0;
    std::uint16_t retention_days_ = 0;  // 0: none applied yet (shown as 30)
    std::optional<std::string> route_key_;
    domain::monitoring::MonitorSamples samples_;
    std::unordered_map<std::string, ozmira_runtime_safety::MonotonicFence, ViewHash,
                       std::equal_to<>>
        sample_fences_;
    // The last definite outcome of each rule, by position in `entries_` (ids are unique in a rule
    // set): the tick path reads and writes it without a look-up.
    std::vector<std::optional<bool>> last_outcomes_;
    std::deque<PendingMonitorAlert> pending_alerts_;
    std::optional<AlertHistoryWindow> history_;
    std::map<std::string, domain::monitoring::MonitorAlert, std::less<>> active_alerts_;
    // Revision of the strategy contract list the last committed synchronisation was based on.
    std::optional<std::uint64_t> strategy_list_revision_;
    // Raised by every change that makes a running strategy synchronisation obsolete.
    std::uint64_t strategy_sync_sequence_ = 0;
    bool strategy_sync_pending_ = false;
    bool strategy_write_pending_ = false;
    // Strategy-linked rules confirmed by the last synchronisation: only these are evaluated.
    RuleIds verified_strategy_rules_;
    // Confirmed rules waiting for a fresh sample of each listed contract.
    std::map<std::string, std::set<std::string>, std::less<>> awaiting_fresh_data_;
    // Rule id to the key it follows after a rename, until the next synchronisation.
    std::map<std::string, std::string> pending_strategy_keys_;
    domain::monitoring::MonitorLegModeLabels leg_mode_labels_;
    RuleIds rules_pending_removal_;
    // Derived from `entries_`: each main contract of an enabled rule to the positions of the
    // enabled rules reading it, ascending (is_contract_monitored, acceptance, the filtered pass).
    using ContractRules =
        std::unordered_map<std::string, std::vector<std::size_t>, ViewHash, std::equal_to<>>;
    static ContractRules contract_rules_of(const std::vector<Row>& rows);
    ContractRules enabled_contracts_;
    std::mt19937_64 alert_ids_;
    // The evaluation's working room, kept between passes: swapped with a row's values when they
    // change, so a pass allocates nothing once the lists are large enough.
    domain::monitoring::MonitorEvaluation scratch_;
    // The samples each rule's operands read, by position in `entries_`, so that a pass looks up
    // no contract per operand: resolved again when `samples_` gained or lost a contract since
    // (`samples_layout_` moved; values replaced in place keep the pointers good), and made anew
    // whenever `entries_` is.
    struct ResolvedOperands {
        std::uint64_t layout = 0;  // of `samples_layout_`; 0: never resolved
        std::vector<const ozmira_shared::nats::nats_payload::MarketDataPrice*> samples;
    };
    static std::vector<ResolvedOperands> unresolved_operands(const std::vector<Row>& rows);
    // Every change of the set of contracts in `samples_` (an insertion, an erasure, a clear).
    void samples_reshaped() noexcept { ++samples_layout_; }
    std::vector<ResolvedOperands> resolved_;
    std::uint64_t samples_layout_ = 1;
};

}  // namespace ozmira_halvo::state::monitoring
