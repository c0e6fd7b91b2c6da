/*
 * Keeps one bound user's monitor rules and the latest accepted price per contract, evaluates the
 * rules as prices arrive, and queues fired alerts until the caller reports them written. The state
 * is guarded by mutex_; helpers such as evaluate_entry and replace_rules expect it held and must
 * not call a method that locks. Slow work runs outside the lock as prepare, then commit, and a
 * commit is refused once the generation, config revision or sync sequence has moved on. Start with
 * bind_session, pass its generation to hydrate_rules and load_history, and set a route; until then
 * samples are dropped.
 */
#include "state/monitoring/monitor_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <variant>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/os_random.hpp"

namespace ozmira_halvo::state::monitoring {

namespace {

namespace dm = domain::monitoring;
using dm::MonitorStatus;
using ozmira_shared::nats::nats_payload::MarketDataPrice;

constexpr std::uint64_t kDayMs = 86'400'000;

// Stops at the maximum instead of wrapping, so a revision or generation never falls back to a
// number that was already handed out.
void raise(std::uint64_t& counter) noexcept {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

ozmira_shared::error::ApiError monitor_error(std::string_view code) {
    return ozmira_shared::error::api_error_from_code(code);
}

// Null when the operand holds some other alternative, so callers test the pointer before they read
// a contract id.
const dm::MonitorMarketDataOperand* market_data(const dm::MonitorOperand& operand) noexcept {
    return std::get_if<dm::MonitorMarketDataOperand>(&operand);
}

// The contracts a rule reads: its main operands' (validation keeps every further condition on the
// main left contract).
template <class F>
void for_each_main_contract(const dm::MonitorRule& rule, F&& visit) {
    // Left comes before right, and a rule with the same contract on both sides is visited twice
    // with the same id; callers that need distinct ids collect into a set or check for the repeat.
    if (const auto* left = market_data(rule.left)) visit(left->contract_id);
    if (const auto* right = market_data(rule.right)) visit(right->contract_id);
}

// The row of a rule that has not been evaluated yet. An enabled strategy rule starts as
// needs_attention because its legs count as unconfirmed until commit_strategy_sync verifies them.
// The status is worked out before the rule is moved into the row, as the moved-from rule could no
// longer be asked.
dtos::monitoring::MonitorRow fresh_row(dm::MonitorRule rule) {
    dtos::monitoring::MonitorRow row;
    row.status = !rule.enabled   ? MonitorStatus::disabled
                 : rule.strategy ? MonitorStatus::needs_attention
                                 : MonitorStatus::waiting;
    row.rule = std::move(rule);
    return row;
}

// The left and right values mirror the first entry of condition_values, so the three are cleared
// together.
void clear_values(dtos::monitoring::MonitorRow& row) noexcept {
    row.left_value.reset();
    row.right_value.reset();
    row.condition_values.clear();
}

// The one alert builder of the evaluation pass.
dm::MonitorAlert build_monitor_alert(std::string id, const dm::MonitorRule& rule,
                                     std::uint64_t now_ms,
                                     const dm::MonitorEvaluation& evaluation) {
    // The alert carries a full copy of the rule as it stood when it fired. publish_pending_alert
    // compares that copy with the live rule to see whether the rule was edited since, and
    // stop_alerts matches contracts against it even after the rule is gone.
    dm::MonitorAlert alert;
    alert.id = std::move(id);
    alert.rule_id = rule.id;
    alert.rule_name = rule.name;
    alert.condition = rule;
    alert.triggered_at_ms = static_cast<double>(now_ms);
    // With no condition values, the alert's left and right values stay unset.
    if (!evaluation.condition_values.empty()) {
        alert.left_value = evaluation.condition_values.front().left_value;
        alert.right_value = evaluation.condition_values.front().right_value;
    }
    alert.condition_values = evaluation.condition_values;
    return alert;
}

// Builds eight 32-bit seed words from 32 random bytes, first byte highest: bytes 1, 2, 3, 4 give
// the word 0x01020304.
std::mt19937_64 seeded_alert_ids() {
    std::array<unsigned char, 32> bytes{};
    std::array<std::uint32_t, 8> words{};
    if (ozmira_shared::platform::os_random::fill(bytes)) {
        for (std::size_t i = 0; i < words.size(); ++i)
            for (std::size_t b = 0; b < 4; ++b) words[i] = (words[i] << 8) | bytes[i * 4 + b];
    } else {
        // Alert ids need to be unique, not secret: the library's source will do.
        std::random_device device;
        for (auto& word : words) word = device();
    }
    // The seed sequence spreads the eight words over the engine's much larger internal state.
    std::seed_seq seed(words.begin(), words.end());
    return std::mt19937_64(seed);
}

}  // namespace

// Keeps alerts oldest first. With limit 3 and a, b, c stored, pushing d either leaves b, c, d and
// counts one eviction, or, with refuse_when_full, leaves the list alone and hands d back. An empty
// result therefore does not mean that nothing was lost, only that the new alert was not refused.
std::optional<dm::MonitorAlert> AlertHistoryWindow::push(dm::MonitorAlert alert) {
    if (alerts.size() < limit) {
        alerts.push_back(std::move(alert));
        return std::nullopt;
    }
    if (refuse_when_full) {
        raise(refused);
        return alert;
    }
    // With a limit of 0 the list is empty here, so there is nothing to erase; the new alert is
    // then counted as evicted and not stored.
    if (!alerts.empty()) alerts.erase(alerts.begin());
    raise(evicted);
    if (limit > 0) alerts.push_back(std::move(alert));
    return std::nullopt;
}

bool monitor_rule_eq(const dm::MonitorRule& a, const dm::MonitorRule& b) {
    // The rule's equality is member-wise with floats compared by value, which is this one.
    return a == b;
}

// No contract id means that the target is every rule.
bool monitor_target_matches(const std::optional<std::string>& contract_id,
                            const dm::MonitorRule& rule) {
    return !contract_id || dm::monitor_rule_concerns(rule, *contract_id);
}

// The id generator is seeded once per object and is not touched by reset_data, so alert ids go on
// from one binding to the next without a repeat of the sequence.
MonitorState::MonitorState() : alert_ids_(seeded_alert_ids()) {}

// ---- Binding and hydration.

void MonitorState::reset_data() {
    // Alerts still to be written survive: they belong to their owner's folder whoever is bound.
    session_.reset();
    // The new generation makes every hydration, history load, rule commit or synchronisation begun
    // under the old binding fail its comparison, so a late result cannot land in the next user's
    // state.
    raise(generation_);
    ready_ = false;
    storage_error_.reset();
    entries_.clear();
    raise(revision_);
    config_revision_ = 0;
    raise(history_revision_);
    retention_days_ = dm::kMonitorRetentionDefaultDays;
    route_key_.reset();
    samples_.clear();
    // Goes with every insertion into or removal from samples_, because the rules hold operands
    // resolved against that map; evaluate_entry resolves them again when the layout differs.
    samples_reshaped();
    sample_fences_.clear();
    last_outcomes_.clear();
    resolved_.clear();
    history_.reset();
    active_alerts_.clear();
    strategy_list_revision_.reset();
    // May start again at 0, since commit_strategy_sync compares the generation first and so never
    // mixes up equal sequence numbers of two bindings.
    strategy_sync_sequence_ = 0;
    strategy_sync_pending_ = false;
    strategy_write_pending_ = false;
    verified_strategy_rules_.clear();
    awaiting_fresh_data_.clear();
    pending_strategy_keys_.clear();
    leg_mode_labels_.clear();
    rules_pending_removal_.clear();
    enabled_contracts_.clear();
}

// Starts a new binding even when the same identity is bound again: the data is cleared and the
// state is not ready until hydrate_rules succeeds. The caller keeps the returned generation and
// passes it to the later loads and commits.
std::uint64_t MonitorState::bind_session(const SessionIdentity& identity) {
    // Copied before anything is cleared, so a failed copy leaves the old binding whole.
    SessionIdentity bound = identity;
    const std::lock_guard lock(mutex_);
    reset_data();
    session_ = std::move(bound);
    return generation_;
}

void MonitorState::reset() {
    const std::lock_guard lock(mutex_);
    reset_data();
}

// An unbound state equals no identity, so this is false without a separate test.
bool MonitorState::is_bound_to(const SessionIdentity& identity) const {
    const std::lock_guard lock(mutex_);
    return session_ == identity;
}

bool MonitorState::is_bound() const {
    const std::lock_guard lock(mutex_);
    return session_.has_value();
}

// Stops samples and edits but keeps the rules, prices and queued alerts; hydrate_rules makes the
// state ready again. A repeated call changes nothing and so does not raise the revision.
void MonitorState::mark_not_ready() {
    const std::lock_guard lock(mutex_);
    if (!ready_) return;
    ready_ = false;
    raise(revision_);
}

// The first error recorded is the one that stays; a later call still clears the ready flag but
// does not replace it.
void MonitorState::mark_storage_unavailable(ozmira_shared::error::ApiError error) {
    const std::lock_guard lock(mutex_);
    if (!ready_ && storage_error_) return;
    ready_ = false;
    if (!storage_error_) storage_error_ = std::move(error);
    raise(revision_);
}

bool MonitorState::is_bound_to_session(const MonitorStrategyContext& context) const {
    return is_bound_to(context.identity);
}

// Takes the rules loaded for one binding, and returns false with the state untouched if that
// binding has ended. The new lists are built before the lock is taken, and the old ones, swapped
// into the locals, are freed after it is released because the lock is the last local declared.
bool MonitorState::hydrate_rules(std::uint64_t generation, std::vector<dm::MonitorRule> rules) {
    std::vector<Row> rows;
    rows.reserve(rules.size());
    for (auto& rule : rules) rows.push_back(fresh_row(std::move(rule)));
    std::vector<std::optional<bool>> outcomes(rows.size());
    auto resolved = unresolved_operands(rows);
    const std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    // A rule hydrated again under the same binding keeps what it last decided.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t old = 0; old < entries_.size(); ++old)
            if (entries_[old].rule.id == rows[i].rule.id) {
                // last_outcomes_ runs parallel to entries_, so the index found in one is used in
                // the other.
                outcomes[i] = last_outcomes_[old];
                break;
            }
    // entries_, last_outcomes_ and resolved_ share their positions, and enabled_contracts_ stores
    // those positions; all four must change together under the one lock, or an evaluation would
    // pair a rule with another rule's outcome or samples.
    std::swap(entries_, rows);
    std::swap(last_outcomes_, outcomes);
    std::swap(resolved_, resolved);
    rebuild_enabled_contracts();
    // Strategy rules come in unconfirmed, so a synchronisation is due before any of them can be
    // evaluated.
    strategy_sync_pending_ = true;
    ready_ = true;
    raise(revision_);
    raise(config_revision_);
    return true;
}

// Replaces the whole history window of the binding, including alerts published before the load
// finished. Returns false, with nothing changed, when the generation is out of date.
bool MonitorState::load_history(std::uint64_t generation, std::vector<dm::MonitorAlert> alerts,
                                std::uint16_t retention_days) {
    AlertHistoryWindow window;
    window.alerts.reserve(window.limit);
    // Oldest first: the list comes newest first, and the window keeps the newest it was given.
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it) (void)window.push(std::move(*it));
    const std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    if (history_)
        std::swap(*history_, window);
    else
        history_.emplace(std::move(window));
    retention_days_ = retention_days;
    raise(history_revision_);
    raise(revision_);
    return true;
}

// ---- Snapshots.

dtos::monitoring::MonitorSnapshot MonitorState::build_monitor_snapshot(bool with_content) const {
    // Expects the lock held. The counters, retention days included, go to any caller; rules,
    // alerts and the storage error are filled in only when the caller has established that they
    // belong to the reader.
    dtos::monitoring::MonitorSnapshot snapshot;
    snapshot.revision = revision_;
    snapshot.config_revision = config_revision_;
    snapshot.history_revision = history_revision_;
    snapshot.retention_days =
        retention_days_ == 0 ? dm::kMonitorRetentionDefaultDays : retention_days_;
    // Another user's caller learns the counters only.
    if (!with_content) return snapshot;
    snapshot.ready = ready_;
    snapshot.storage_error = storage_error_;
    snapshot.rows = entries_;
    if (history_) snapshot.alerts = history_->alerts;
    snapshot.active_alerts.reserve(active_alerts_.size());
    for (const auto& [rule_id, alert] : active_alerts_) snapshot.active_alerts.push_back(alert);
    return snapshot;
}

dtos::monitoring::MonitorSnapshot MonitorState::current_snapshot() const {
    const std::lock_guard lock(mutex_);
    return build_monitor_snapshot(true);
}

// The identity is compared under the same lock that the snapshot is built under, so a rebind in
// between cannot show one user's rows to another.
dtos::monitoring::MonitorSnapshot MonitorState::snapshot(const SessionIdentity& identity) const {
    const std::lock_guard lock(mutex_);
    return build_monitor_snapshot(session_ == identity);
}

// ---- Market data.

bool MonitorState::is_evaluable(const dm::MonitorRule& rule) const {
    return rule.enabled && (!rule.strategy || verified_strategy_rules_.contains(rule.id));
}

// Maps each contract to the ascending positions of the enabled rules that read it. If rule 0 reads
// A and B and rule 1 reads A twice, the result is A: 0, 1 and B: 0. Strategy rules are listed even
// while unconfirmed; evaluate_entry is what holds them back. The positions are valid only for the
// rows passed in.
MonitorState::ContractRules MonitorState::contract_rules_of(const std::vector<Row>& rows) {
    ContractRules contracts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].rule.enabled) continue;
        for_each_main_contract(rows[i].rule, [&](const std::string& id) {
            // Rows are walked in order, so a repeat of the same rule can only be the last position
            // and checking the back is enough.
            auto& positions = contracts[id];
            // A rule comparing a contract with itself is listed once.
            if (positions.empty() || positions.back() != i) positions.push_back(i);
        });
    }
    return contracts;
}

std::vector<MonitorState::ResolvedOperands> MonitorState::unresolved_operands(
    const std::vector<Row>& rows) {
    // The room each rule's list needs, taken here, outside the lock.
    std::vector<ResolvedOperands> resolved(rows.size());
    // Room for two operands per condition, the main one included: a rule with two additional
    // conditions reserves 2 * (1 + 2) = 6 places.
    for (std::size_t i = 0; i < rows.size(); ++i)
        resolved[i].samples.reserve(2 * (1 + rows[i].rule.additional_conditions.size()));
    return resolved;
}

void MonitorState::rebuild_enabled_contracts() {
    // Built completely before the swap, so a failed allocation leaves the old map in use.
    auto contracts = contract_rules_of(entries_);
    std::swap(enabled_contracts_, contracts);
}

// Drops samples and fences of contracts that no evaluable rule reads. An enabled strategy rule
// that is not verified does not keep its contracts here, so verified_strategy_rules_ and entries_
// must be up to date before the call.
void MonitorState::retain_monitored_samples() {
    // The views point into the ids stored in entries_, which must not change until both erasures
    // are done.
    std::unordered_set<std::string_view> monitored;
    for (const auto& row : entries_)
        if (is_evaluable(row.rule))
            for_each_main_contract(row.rule, [&](const std::string& id) { monitored.insert(id); });
    // The layout is marked changed only when something was really erased, which spares the rules a
    // needless new resolution.
    if (std::erase_if(samples_,
                      [&](const auto& entry) { return !monitored.contains(entry.first); }))
        samples_reshaped();
    std::erase_if(sample_fences_,
                  [&](const auto& entry) { return !monitored.contains(entry.first); });
}

// Answers from the same map that apply_market_data_sample uses, so contracts of unconfirmed
// strategy rules count here, while monitored_contract_ids leaves them out.
bool MonitorState::is_contract_monitored(std::string_view contract_id) const {
    const std::lock_guard lock(mutex_);
    return ready_ && enabled_contracts_.contains(contract_id);
}

// The set makes the ids distinct and sorted; the vector is copied from it after the lock is
// released.
std::vector<std::string> MonitorState::monitored_contract_ids() const {
    std::set<std::string> ids;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& row : entries_)
            if (is_evaluable(row.rule))
                for_each_main_contract(row.rule, [&](const std::string& id) { ids.insert(id); });
    }
    return {ids.begin(), ids.end()};
}

std::vector<std::string> MonitorState::monitored_contracts_without_sample() const {
    std::set<std::string> ids;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& row : entries_)
            if (is_evaluable(row.rule))
                for_each_main_contract(row.rule, [&](const std::string& id) {
                    if (samples_.find(std::string_view(id)) == samples_.end()) ids.insert(id);
                });
    }
    return {ids.begin(), ids.end()};
}

// A change of route forgets every price together with its fence. If a fence stood at 500 and were
// kept, a new route that begins at sequence 3 would have its samples refused as stale.
void MonitorState::set_market_data_route(const std::optional<std::string>& route_key,
                                         std::uint64_t now_ms) {
    const std::lock_guard lock(mutex_);
    if (route_key == route_key_) return;
    // Copied before the samples are cleared, so a failed copy changes nothing.
    std::optional<std::string> key = route_key;
    samples_.clear();
    samples_reshaped();
    sample_fences_.clear();
    std::swap(route_key_, key);
    // Evaluated at once, so the rows stop showing values taken from the old route instead of
    // waiting for the next sample.
    evaluate_rules(now_ms);
}

// Evaluates without a new price, so that the passing of time alone can change a rule's status.
// Without a route the samples go first, and the rules are then judged as having none; the stored
// route key is left as it is.
void MonitorState::evaluate_stale(std::uint64_t now_ms, bool route_present) {
    const std::lock_guard lock(mutex_);
    if (!route_present) {
        // Tested before the clear, since afterwards the map is empty in both cases.
        if (!samples_.empty()) samples_reshaped();
        samples_.clear();
        sample_fences_.clear();
    }
    evaluate_rules(now_ms);
}

// Accepts a price only when the rules are ready, the route and identity are the current ones, an
// enabled rule reads the contract and the fence finds it newer. It then stores the price, releases
// strategy rules that were waiting for it and evaluates the rules that read it.
void MonitorState::apply_market_data_sample(const SessionIdentity& identity,
                                            std::string_view route_key,
                                            const MarketDataPrice& sample, std::uint64_t now_ms) {
    const std::lock_guard lock(mutex_);
    if (!ready_) return;
    if (!route_key_ || *route_key_ != route_key) return;
    if (!session_ || session_->first != identity.first || session_->second != identity.second)
        return;
    const auto readers = enabled_contracts_.find(std::string_view(sample.contract_id));
    if (readers == enabled_contracts_.end()) return;
    auto fence_slot = sample_fences_.find(std::string_view(sample.contract_id));
    if (fence_slot == sample_fences_.end())
        fence_slot = sample_fences_.try_emplace(sample.contract_id).first;
    // Advanced on a copy and stored only once the sample is: a failed store leaves the fence where
    // it was.
    auto fence = fence_slot->second;
    // A sample without a chart sequence is ordered as 0, so it is stale once a higher number has
    // been accepted for the contract.
    const auto ordering =
        ozmira_runtime_safety::FenceValue::Unsigned(sample.latency.chart_sequence.value_or(0));
    if (fence.advance_fence(ordering)) return;  // stale: not newer than the last accepted
    if (auto stored = samples_.find(std::string_view(sample.contract_id));
        stored != samples_.end()) {
        // Overwriting leaves the map's entries where they are, so operands resolved earlier stay
        // valid and simply see the new price; only the insertion below changes the layout.
        stored->second = sample;
    } else {
        samples_.emplace(sample.contract_id, sample);
        samples_reshaped();
    }
    fence_slot->second = fence;
    // Must run before the evaluation below. A rule that waits for A and B still waits for B after
    // a sample of A; the sample of B empties its set, removes the entry, and lets the rule be
    // evaluated with that same sample.
    for (auto it = awaiting_fresh_data_.begin(); it != awaiting_fresh_data_.end();) {
        it->second.erase(sample.contract_id);
        it = it->second.empty() ? awaiting_fresh_data_.erase(it) : std::next(it);
    }
    // Only the rules that read the contract, in rule order.
    for (const auto position : readers->second)
        if (!evaluate_entry(position, now_ms)) return;
}

// Returns a copy, because the stored sample may be overwritten as soon as the lock is released.
std::optional<MarketDataPrice> MonitorState::latest_market_data_sample(
    std::string_view contract_id) const {
    const std::lock_guard lock(mutex_);
    const auto found = samples_.find(contract_id);
    if (found == samples_.end()) return std::nullopt;
    return found->second;
}

// Two 64-bit draws fill the 16 bytes, each low byte first. Every draw advances the shared
// generator, so the lock must be held.
std::string MonitorState::new_alert_id() {
    std::array<unsigned char, 16> bytes{};
    for (std::size_t half = 0; half < 2; ++half) {
        auto word = alert_ids_();
        for (std::size_t b = 0; b < 8; ++b) {
            bytes[half * 8 + b] = static_cast<unsigned char>(word & 0xFF);
            word >>= 8;
        }
    }
    return ozmira_shared::platform::os_random::uuid_v4_text(bytes);
}

// Stops at the first rule that finds the alert queue full; the rules after it keep their former
// status.
void MonitorState::evaluate_rules(std::uint64_t now_ms) {
    for (std::size_t position = 0; position < entries_.size(); ++position)
        if (!evaluate_entry(position, now_ms)) return;
}

// Evaluates one rule and returns false only when a fired alert finds no room in the queue, which
// tells the callers' loops to stop. A rule that is skipped or unchanged returns true.
bool MonitorState::evaluate_entry(std::size_t position, std::uint64_t now_ms) {
    auto& row = entries_[position];
    const auto& rule = row.rule;
    if (!rule.enabled) return true;
    // A strategy rule is passed over while its legs are unconfirmed or a fresh price of one of
    // them is still missing; its status and last outcome stay as they are.
    if (rule.strategy &&
        (!verified_strategy_rules_.contains(rule.id) || awaiting_fresh_data_.contains(rule.id)))
        return true;
    auto& last = last_outcomes_[position];
    // False both for a remembered false and for no outcome yet, so a rule never decided counts as
    // not true before.
    const bool was_true = last == true;
    auto& operands = resolved_[position];
    // The lookup of operands in the sample map is repeated only after the map gained or lost an
    // entry; otherwise the earlier result is used again.
    if (operands.layout != samples_layout_) {
        dm::resolve_monitor_operand_samples(rule, samples_, operands.samples);
        operands.layout = samples_layout_;
    }
    // One evaluation object serves every rule, so its buffers are reused from call to call;
    // nothing in it may be relied on after the next evaluation.
    auto& evaluation = scratch_;
    dm::evaluate_monitor_conditions_into(rule, operands.samples, now_ms, was_true, evaluation);
    // Checked before the outcome is stored. The rule then still remembers its former outcome, and
    // as hydrate_rules keeps outcomes under the same binding, the condition can fire again once
    // the state is ready.
    if (evaluation.fires && pending_alerts_.size() >= kMonitorPendingAlertLimit) {
        // No alert is lost from the queue, but this one cannot be made: stop taking samples and
        // edits until the queue drained and the rules were hydrated again.
        ready_ = false;
        raise(revision_);
        return false;
    }
    // The alert is queued with its owner and generation, so it can still be filed correctly if
    // another user is bound before it is written. Without a session there is no owner, and no
    // alert is made.
    if (evaluation.fires && session_) {
        pending_alerts_.push_back(
            PendingMonitorAlert{build_monitor_alert(new_alert_id(), rule, now_ms, evaluation),
                                session_->first, generation_, true});
    }
    // An evaluation that reaches no decision keeps the earlier one. After true, undecided, true,
    // the third evaluation is still told that the rule was true before.
    if (evaluation.outcome) last = evaluation.outcome;
    // An unchanged row ends here without raising the revision, so a stream of equal results does
    // not look like a change.
    if (evaluation.status == row.status && evaluation.condition_values == row.condition_values)
        return true;
    row.status = evaluation.status;
    if (evaluation.condition_values.empty()) {
        row.left_value.reset();
        row.right_value.reset();
    } else {
        row.left_value = evaluation.condition_values.front().left_value;
        row.right_value = evaluation.condition_values.front().right_value;
    }
    // The swap hands the row's old buffer to the scratch object for reuse. It comes after the
    // first pair was read, because evaluation no longer holds the new values afterwards.
    row.condition_values.swap(evaluation.condition_values);
    raise(revision_);
    return true;
}

// ---- Alerts.

std::size_t MonitorState::pending_alert_count() const {
    const std::lock_guard lock(mutex_);
    return pending_alerts_.size();
}

// Copies the oldest alerts, at most one batch, and leaves them queued. They go away only through
// publish_pending_alert, so an alert whose write failed is offered again by the next copy.
std::vector<PendingMonitorAlert> MonitorState::copy_pending_alerts() const {
    const std::lock_guard lock(mutex_);
    const auto count = std::min(kMonitorPendingCopyBatch, pending_alerts_.size());
    return {pending_alerts_.begin(), pending_alerts_.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Called for an alert that has been written: moves it from the queue into the history and, where
// it still applies, among the active alerts. A second call for the same alert finds nothing queued
// and does nothing.
void MonitorState::publish_pending_alert(const PendingMonitorAlert& written) {
    const std::lock_guard lock(mutex_);
    const auto queued =
        std::find_if(pending_alerts_.begin(), pending_alerts_.end(),
                     [&](const auto& pending) { return pending.alert.id == written.alert.id; });
    if (queued == pending_alerts_.end()) return;
    // The queued copy, not the written one: an acknowledgement made while it was written holds.
    const bool activates = queued->activates;
    dm::MonitorAlert alert = queued->alert;
    // Under the current binding the alert enters the window. Under a later binding of the same
    // user only the revisions rise, and for another user the alert just leaves the queue.
    if (written.generation == generation_) {
        // An alert can be written before load_history has run, so the window may have to be
        // created here.
        if (!history_) {
            history_.emplace();
            history_->alerts.reserve(history_->limit);
        }
        if (activates) {
            // The alert becomes active only if its rule is still enabled and equal to the copy
            // that fired; after an edit it goes to the history alone. A newer alert of the same
            // rule replaces the active one.
            const auto rule = std::find_if(entries_.begin(), entries_.end(), [&](const Row& row) {
                return row.rule.enabled && monitor_rule_eq(row.rule, alert.condition);
            });
            if (rule != entries_.end()) active_alerts_.insert_or_assign(alert.rule_id, alert);
        }
        (void)history_->push(std::move(alert));
        raise(revision_);
        raise(history_revision_);
    } else if (session_ && session_->first == written.owner) {
        // Written to this user's folder under an earlier binding: the history pages changed.
        raise(revision_);
        raise(history_revision_);
    }
    // Removed last, so if a copy or insertion above fails, the alert is still in the queue.
    std::erase_if(pending_alerts_,
                  [&](const auto& pending) { return pending.alert.id == written.alert.id; });
}

// Marks the alert wherever it may be: active, still queued or in the history. Clearing activates
// on the queued copy keeps an alert acknowledged during its write from becoming active when it is
// published.
void MonitorState::acknowledge_alert(std::string_view alert_id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(active_alerts_, [&](const auto& entry) { return entry.second.id == alert_id; });
    for (auto& pending : pending_alerts_) {
        if (pending.alert.id != alert_id) continue;
        pending.alert.acknowledged = true;
        pending.activates = false;
    }
    // In place: pushing the same alerts back into the emptied window would give the same window.
    if (history_)
        for (auto& alert : history_->alerts)
            if (alert.id == alert_id) alert.acknowledged = true;
    raise(revision_);
    raise(history_revision_);
}

// Ends the alerts of one contract, or of all when no id is given, and refuses a malformed id
// before anything changes. The match is made on the rule copy inside each alert, so alerts of
// edited rules are found too. The rules themselves stay enabled and may fire again.
ozmira_shared::Result<void> MonitorState::stop_alerts(
    const std::optional<std::string>& contract_id) {
    if (contract_id && !dm::is_monitor_identifier_text(*contract_id))
        return ozmira_shared::Err(monitor_error("MN0001"));
    const std::lock_guard lock(mutex_);
    std::erase_if(active_alerts_, [&](const auto& entry) {
        return monitor_target_matches(contract_id, entry.second.condition);
    });
    for (auto& pending : pending_alerts_) {
        if (!monitor_target_matches(contract_id, pending.alert.condition)) continue;
        pending.alert.acknowledged = true;
        pending.activates = false;
    }
    if (history_)
        for (auto& alert : history_->alerts)
            if (monitor_target_matches(contract_id, alert.condition)) alert.acknowledged = true;
    raise(revision_);
    raise(history_revision_);
    return {};
}

// Removes alerts older than the retention time from the loaded window; queued and active alerts
// are not touched. One raised at exactly the cutoff stays.
void MonitorState::prune_history(std::uint64_t now_ms, std::uint16_t retention_days) {
    const std::uint64_t span = std::uint64_t{retention_days} * kDayMs;
    // For 30 days the span is 2'592'000'000 ms, so at 3'000'000'000 the cutoff is 408'000'000. A
    // clock below the span gives 0 instead of an unsigned wrap to a huge cutoff that would expire
    // everything.
    const double cutoff = static_cast<double>(now_ms > span ? now_ms - span : 0);
    const auto expired = [&](const dm::MonitorAlert& alert) {
        // The finite test is needed because a NaN time compares false with any cutoff and would
        // otherwise never expire.
        return !std::isfinite(alert.triggered_at_ms) || alert.triggered_at_ms < cutoff;
    };
    const std::lock_guard lock(mutex_);
    const bool prunes =
        history_ && std::any_of(history_->alerts.begin(), history_->alerts.end(), expired);
    // If nothing expired and the retention is the same, the method returns without raising a
    // revision; a new retention alone is still stored and announced.
    if (prunes) {
        std::erase_if(history_->alerts, expired);
    } else if (retention_days == retention_days_) {
        return;
    }
    retention_days_ = retention_days;
    raise(history_revision_);
    raise(revision_);
}

// ---- Rules.

ozmira_shared::Result<PreparedMonitorRules> MonitorState::prepare_rule_mutation(
    std::uint64_t expected_revision, dtos::monitoring::MonitorMutation mutation) const {
    // Only works out the list that the edit would give; the state does not change. The caller
    // passes the result to commit_rules with the generation and the revision it was prepared from.
    // MN0003 means not ready, MN0002 that the caller's revision is out of date.
    const std::lock_guard lock(mutex_);
    if (!ready_) return ozmira_shared::Err(monitor_error("MN0003"));
    if (expected_revision != config_revision_) return ozmira_shared::Err(monitor_error("MN0002"));
    PreparedMonitorRules prepared{generation_, {}};
    prepared.rules.reserve(entries_.size() + 1);
    // Rules awaiting removal are left out, so committing any other edit also carries out their
    // removal instead of keeping them alive.
    for (const auto& row : entries_)
        if (!rules_pending_removal_.contains(row.rule.id)) prepared.rules.push_back(row.rule);
    // Deleting an id that is not in the list succeeds and returns the list unchanged.
    if (auto* remove = std::get_if<dtos::monitoring::MonitorDeleteMutation>(&mutation)) {
        std::erase_if(prepared.rules, [&](const auto& rule) { return rule.id == remove->id; });
        return prepared;
    }
    auto* save = std::get_if<dtos::monitoring::MonitorSaveMutation>(&mutation);
    if (save == nullptr) return ozmira_shared::Err(monitor_error("MN0001"));
    // Saving such a rule would put it back into the list from which it is about to be removed.
    if (rules_pending_removal_.contains(save->rule.id))
        return ozmira_shared::Err(monitor_error("MN0002"));
    if (auto checked = dm::validate_monitor_mutation(
            save->rule, entries_, pending_strategy_keys_,
            [](const Row& row) -> const dm::MonitorRule& { return row.rule; });
        !checked)
        return ozmira_shared::Err(std::move(checked).error());
    if (auto upserted = dm::upsert_monitor_rule(prepared.rules, std::move(save->rule)); !upserted)
        return ozmira_shared::Err(std::move(upserted).error());
    return prepared;
}

// Puts a prepared list into effect if nothing changed since. Of two edits prepared at revision 7,
// the first commit raises it to 8 and the second is refused. A refusal for an ended binding marks
// nothing, as the current rules have no part in it.
bool MonitorState::commit_rules(std::uint64_t generation, std::uint64_t prepared_revision,
                                std::vector<dm::MonitorRule> rules) {
    const std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    if (prepared_revision != config_revision_) {
        // The file now holds a list the state never took: the next strategy synchronisation
        // writes the state's own rules back.
        strategy_sync_pending_ = true;
        strategy_write_pending_ = true;
        return false;
    }
    replace_rules(std::move(rules));
    // A synchronisation prepared before holds copies of the old rules: committed, it would undo
    // the edit.
    raise(strategy_sync_sequence_);
    return true;
}

// Puts a new rule list in place for both edits and synchronisations. A rule equal in every member
// to one already held keeps its row, values and outcome; any other starts fresh.
void MonitorState::replace_rules(std::vector<dm::MonitorRule> rules) {
    // Everything that can fail is built first.
    std::vector<Row> rows;
    rows.reserve(rules.size());
    std::vector<std::optional<bool>> outcomes;
    outcomes.reserve(rules.size());
    std::vector<std::string> changed;
    RuleIds all_ids;
    RuleIds strategy_ids;
    for (auto& rule : rules) {
        const auto kept = std::find_if(entries_.begin(), entries_.end(), [&](const Row& old) {
            return monitor_rule_eq(old.rule, rule);
        });
        all_ids.insert(rule.id);
        if (rule.strategy) strategy_ids.insert(rule.id);
        if (kept != entries_.end()) {
            // Copied, not moved, since entries_ must stay whole until the swap in case a later
            // step fails.
            rows.push_back(*kept);
            outcomes.push_back(last_outcomes_[static_cast<std::size_t>(kept - entries_.begin())]);
        } else {
            // The id is saved before the next line moves the rule away.
            changed.push_back(rule.id);
            rows.push_back(fresh_row(std::move(rule)));
            outcomes.emplace_back();  // a new or changed rule remembers no outcome
        }
    }
    auto contracts = contract_rules_of(rows);
    auto resolved = unresolved_operands(rows);

    // A new or changed rule starts over: no confirmation, outcome or active alert of its old form.
    for (const auto& id : changed) {
        verified_strategy_rules_.erase(id);
        if (const auto found = awaiting_fresh_data_.find(id); found != awaiting_fresh_data_.end())
            awaiting_fresh_data_.erase(found);
        if (const auto found = active_alerts_.find(id); found != active_alerts_.end())
            active_alerts_.erase(found);
        for (auto& pending : pending_alerts_)
            if (pending.alert.rule_id == id) pending.activates = false;
    }
    std::swap(entries_, rows);
    std::swap(last_outcomes_, outcomes);
    std::swap(resolved_, resolved);
    std::swap(enabled_contracts_, contracts);
    // Runs after the swaps because it reads the new entries_, and after the erasures above because
    // a changed strategy rule no longer counts as verified.
    retain_monitored_samples();

    // A removal is finished once its rule is missing from the new list; an id still in the list
    // stays marked.
    std::erase_if(rules_pending_removal_, [&](const auto& id) { return !all_ids.contains(id); });
    std::erase_if(active_alerts_,
                  [&](const auto& entry) { return !all_ids.contains(entry.first); });
    // The queued alerts of a deleted rule are still written and kept as history, but can no longer
    // become active.
    for (auto& pending : pending_alerts_)
        if (!all_ids.contains(pending.alert.rule_id)) pending.activates = false;

    raise(revision_);
    raise(config_revision_);
    strategy_sync_pending_ = true;

    // The three strategy collections keep only ids of rules that still follow a strategy, so one
    // turned into a plain rule leaves no confirmation, wait or renamed key behind.
    std::erase_if(verified_strategy_rules_,
                  [&](const auto& id) { return !strategy_ids.contains(id); });
    std::erase_if(awaiting_fresh_data_,
                  [&](const auto& entry) { return !strategy_ids.contains(entry.first); });
    std::erase_if(pending_strategy_keys_,
                  [&](const auto& entry) { return !strategy_ids.contains(entry.first); });
}

// ---- Strategy links.

void MonitorState::suspend(Row& row) {
    row.status = row.rule.enabled ? MonitorStatus::needs_attention : MonitorStatus::disabled;
    clear_values(row);
}

// The key the rule follows now: a rename not yet written into the rule takes precedence over the
// stored key. After k1 became k2, a rename of k2 to k3 therefore still finds the rule. The row's
// rule must have a strategy, and the reference is valid only while the lock is held.
const std::string& MonitorState::followed_key(const Row& row) const {
    const auto pending = pending_strategy_keys_.find(row.rule.id);
    return pending != pending_strategy_keys_.end() ? pending->second : row.rule.strategy->key;
}

bool MonitorState::has_strategy_rules() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const Row& row) { return row.rule.strategy.has_value(); });
}

// A synchronisation is due when it was flagged, when none has completed with a list yet, or when
// the list revision or label table differs. A null table means that the caller has none to
// compare.
bool MonitorState::sync_needed(std::optional<std::uint64_t> list_revision,
                               const dm::MonitorLegModeLabels* leg_mode_labels) const {
    if (!has_strategy_rules()) return false;
    if (strategy_sync_pending_ || !strategy_list_revision_ ||
        strategy_list_revision_ != list_revision)
        return true;
    return leg_mode_labels != nullptr && *leg_mode_labels != leg_mode_labels_;
}

bool MonitorState::strategy_sync_needed(
    std::uint64_t list_revision,
    const std::optional<dm::MonitorLegModeLabels>& leg_mode_labels) const {
    const std::lock_guard lock(mutex_);
    return sync_needed(list_revision, leg_mode_labels ? &*leg_mode_labels : nullptr);
}

// Withdraws the confirmation of all strategy rules, recording a rename first if there is one.
// Expects the lock held and the identity checked.
void MonitorState::invalidate(const std::optional<MonitorStrategyChange>& rename) {
    if (!has_strategy_rules()) return;
    if (rename) {
        // Keys first, then the map: a failed insertion leaves the keys as they were.
        std::vector<std::string> followers;
        for (const auto& row : entries_)
            if (row.rule.strategy && row.rule.strategy->st_group == rename->st_group &&
                followed_key(row) == rename->old_key)
                followers.push_back(row.rule.id);
        auto keys = pending_strategy_keys_;
        for (const auto& id : followers) keys[id] = rename->new_key;
        std::swap(pending_strategy_keys_, keys);
    }
    // A synchronisation already under way carries the old number and will be refused at commit, so
    // it cannot confirm legs from before this change.
    raise(strategy_sync_sequence_);
    strategy_sync_pending_ = true;
    verified_strategy_rules_.clear();
    for (auto& row : entries_)
        if (row.rule.strategy) suspend(row);
    raise(revision_);
    // Makes an edit prepared before this point fail its revision check.
    raise(config_revision_);
}

void MonitorState::invalidate_strategy_rules(const SessionIdentity& identity,
                                             const std::optional<MonitorStrategyChange>& rename) {
    const std::lock_guard lock(mutex_);
    if (session_ != identity) return;
    invalidate(rename);
}

void MonitorState::note_strategy_contracts_changed(
    const SessionIdentity& identity,
    const std::optional<ozmira_shared::nats::nats_payload::StrategyContractList>& list,
    const std::optional<dtos::events_dtos::StrategyContractRename>& rename) {
    std::optional<MonitorStrategyChange> change;
    // A list without a group gives an empty group name, which then matches only rules whose own
    // group is empty.
    if (rename)
        change = MonitorStrategyChange{rename->old_key, rename->new_key,
                                       list && list->st_group ? *list->st_group : std::string()};
    const std::lock_guard lock(mutex_);
    if (session_ != identity) return;
    // A list whose revision was already synchronised needs no action. A rename always goes on, and
    // so does a call with neither list nor rename.
    if (!change && list && !sync_needed(list->revision, nullptr)) return;
    invalidate(change);
}

// Suspends the rules that follow a deleted key and marks them for removal, but leaves them in
// entries_. They go when a later list without them is committed, by an edit or by a
// synchronisation.
void MonitorState::schedule_strategy_rule_removal(const SessionIdentity& identity,
                                                  const std::set<std::string>& deleted_keys,
                                                  const std::string& st_group) {
    const std::lock_guard lock(mutex_);
    if (session_ != identity) return;
    RuleIds selected;
    for (const auto& row : entries_) {
        if (row.rule.strategy && row.rule.strategy->st_group == st_group &&
            deleted_keys.contains(followed_key(row)))
            selected.insert(row.rule.id);
    }
    if (selected.empty()) return;
    for (const auto& id : selected) {
        verified_strategy_rules_.erase(id);
        if (const auto found = awaiting_fresh_data_.find(id); found != awaiting_fresh_data_.end())
            awaiting_fresh_data_.erase(found);
    }
    for (auto& row : entries_)
        if (selected.contains(row.rule.id)) suspend(row);
    // The merge moves the ids out of selected, so it has to come after the last use of that set.
    rules_pending_removal_.merge(selected);
    raise(strategy_sync_sequence_);
    strategy_sync_pending_ = true;
    strategy_write_pending_ = true;
    raise(revision_);
    raise(config_revision_);
}

// Gives the next rule to delete along with the config revision, both read under one lock, so the
// pair can be used directly for a delete mutation. No id means that nothing is waiting.
ozmira_shared::Result<MonitorCleanupStatus> MonitorState::next_pending_rule_removal(
    const SessionIdentity& identity) const {
    const std::lock_guard lock(mutex_);
    if (!ready_ || session_ != identity) return ozmira_shared::Err(monitor_error("MN0003"));
    MonitorCleanupStatus status{config_revision_, std::nullopt};
    if (!rules_pending_removal_.empty()) status.next_rule_id = *rules_pending_removal_.begin();
    return status;
}

// Disabled rules keep their status and values here. The caller holds the lock and raises the
// revision.
void MonitorState::suspend_enabled_strategy_rules() {
    verified_strategy_rules_.clear();
    for (auto& row : entries_) {
        if (!row.rule.strategy || !row.rule.enabled) continue;
        row.status = MonitorStatus::needs_attention;
        clear_values(row);
    }
}

// Copies all that resolve_strategy_sync needs, so the legs can be rebound without the lock; the
// result goes to commit_strategy_sync or, on failure, to fail_strategy_sync. Returns nothing when
// the state is not ready, has no strategy rules or is already in step.
std::optional<StrategySyncRequest> MonitorState::prepare_strategy_sync(
    const std::optional<std::uint64_t>& list_revision,
    const dm::MonitorLegModeLabels& leg_mode_labels) {
    StrategySyncRequest request;
    request.list_revision = list_revision;
    request.leg_mode_labels = leg_mode_labels;
    const std::lock_guard lock(mutex_);
    if (!ready_ || !has_strategy_rules()) return std::nullopt;
    const bool table_changed = leg_mode_labels_ != leg_mode_labels;
    if (!strategy_sync_pending_ && strategy_list_revision_ == list_revision && !table_changed)
        return std::nullopt;
    request.rules.reserve(entries_.size());
    for (const auto& row : entries_) request.rules.push_back(row.rule);
    request.pending_keys = pending_strategy_keys_;
    request.removal.insert(rules_pending_removal_.begin(), rules_pending_removal_.end());
    if (table_changed) {
        // The legs were resolved with another table: none of them is confirmed any more.
        suspend_enabled_strategy_rules();
        // Raised before the request takes its number below: this request stays valid, while those
        // prepared with the former table are refused.
        raise(strategy_sync_sequence_);
        raise(revision_);
        raise(config_revision_);
    }
    request.generation = generation_;
    request.sequence = strategy_sync_sequence_;
    request.write = strategy_write_pending_;
    return request;
}

// Works on the request alone and touches no shared state. It drops the rules marked for removal,
// writes renamed keys into the others and rebinds their legs to the list. Without a list nothing
// is verified, and the commit then leaves the enabled strategy rules needing attention.
StrategySyncRequest resolve_strategy_sync(
    StrategySyncRequest request,
    const std::optional<ozmira_shared::nats::nats_payload::StrategyContractList>& list) {
    const auto before = request.rules.size();
    std::erase_if(request.rules,
                  [&](const dm::MonitorRule& rule) { return request.removal.contains(rule.id); });
    if (request.rules.size() != before) request.apply = true;
    for (auto& rule : request.rules) {
        if (!rule.strategy) continue;
        // Kept for the comparison below, so that only a real difference in key or legs leads to a
        // new rule list.
        const dm::MonitorRule original = rule;
        if (const auto pending = request.pending_keys.find(rule.id);
            pending != request.pending_keys.end())
            rule.strategy->key = pending->second;
        if (list && rule.rebind_strategy_legs(*list, request.leg_mode_labels))
            request.verified.insert(rule.id);
        if (!monitor_rule_eq(rule, original)) request.apply = true;
    }
    // A changed list must also reach the file. The flag may already be set without a change, when
    // an earlier write is still owed.
    if (request.apply) request.write = true;
    return request;
}

// Takes over a resolved request if neither the binding nor the strategy rules changed since it was
// prepared; on false the request has had no effect on the rules.
bool MonitorState::commit_strategy_sync(StrategySyncRequest request) {
    const std::lock_guard lock(mutex_);
    if (request.generation != generation_) return false;
    if (request.sequence != strategy_sync_sequence_) {
        // Something changed since it was prepared: it is due again, and so is its file write.
        if (request.write) strategy_write_pending_ = true;
        strategy_sync_pending_ = true;
        return false;
    }
    if (request.apply) replace_rules(std::move(request.rules));
    // Taken after replace_rules, which withdraws the confirmation of each changed rule. A rule
    // whose legs were just rebound thus counts as newly confirmed and has to wait for fresh
    // prices.
    const RuleIds confirmed_before = verified_strategy_rules_;
    for (auto& row : entries_) {
        if (!row.rule.strategy) continue;
        const auto& id = row.rule.id;
        const bool verified = request.verified.contains(id);
        // A rule that was confirmed and still is keeps its status, its values and any legs it is
        // still waiting for.
        if (row.rule.enabled && verified && confirmed_before.contains(id)) continue;
        if (const auto found = awaiting_fresh_data_.find(id); found != awaiting_fresh_data_.end())
            awaiting_fresh_data_.erase(found);
        if (row.rule.enabled && verified) {
            // Newly confirmed: not evaluated before a fresh sample of each leg arrived, so it
            // cannot fire on a price of the legs it read before.
            std::set<std::string> legs;
            for_each_main_contract(row.rule,
                                   [&](const std::string& contract) { legs.insert(contract); });
            if (!legs.empty()) awaiting_fresh_data_.insert_or_assign(id, std::move(legs));
            row.status = MonitorStatus::waiting;
        } else {
            row.status =
                row.rule.enabled ? MonitorStatus::needs_attention : MonitorStatus::disabled;
        }
        clear_values(row);
    }
    // Without a list revision there is no list to judge by, so active and queued alerts are left
    // as they are.
    if (request.list_revision) {
        // A list that no longer confirms a rule's legs ends its alerts' standing.
        for (const auto& row : entries_) {
            if (!row.rule.strategy || request.verified.contains(row.rule.id)) continue;
            if (const auto found = active_alerts_.find(row.rule.id); found != active_alerts_.end())
                active_alerts_.erase(found);
            for (auto& pending : pending_alerts_)
                if (pending.alert.rule_id == row.rule.id) pending.activates = false;
        }
    }
    leg_mode_labels_ = std::move(request.leg_mode_labels);
    verified_strategy_rules_.clear();
    verified_strategy_rules_.insert(request.verified.begin(), request.verified.end());
    // The renamed keys were written into the rules by the resolution step, so the separate record
    // is no longer needed.
    pending_strategy_keys_.clear();
    raise(revision_);
    strategy_list_revision_ = request.list_revision;
    // Cleared after replace_rules, which sets the flag for every new list; in the other order each
    // applied synchronisation would ask for another.
    strategy_sync_pending_ = false;
    strategy_write_pending_ = false;
    return true;
}

// Keeps the synchronisation due, and its file write if it had one, and suspends the enabled
// strategy rules so that none fires on unconfirmed legs. The stored list revision and renamed keys
// stay, so the next attempt starts from the same facts.
void MonitorState::fail_strategy_sync(StrategySyncRequest request) {
    const std::lock_guard lock(mutex_);
    if (request.generation != generation_) return;
    if (request.write) strategy_write_pending_ = true;
    strategy_sync_pending_ = true;
    suspend_enabled_strategy_rules();
    raise(revision_);
}

}  // namespace ozmira_halvo::state::monitoring
