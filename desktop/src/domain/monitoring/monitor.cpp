/*
 * Holds the checks that monitoring rules, rule lists, history filters and alert records must pass,
 * and the edits made to rules. validate_monitor_rule is the core: saving a rule, checking a list
 * and checking an alert all go through it, and each adds its own demands on ids. Strategy rules
 * also have their operands pointed at the current legs of their strategy contract, and a separate
 * check collects, entry by entry, whether another rule already holds the same strategy link.
 */
#include "domain/monitoring/monitor.hpp"

#include <cmath>
#include <utility>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/utils/white_space.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorOperand);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorCondition);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorStrategy);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorRule);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorConditionValues);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorAlert);

namespace ozmira_halvo::domain::monitoring {

namespace {

using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::utils::white_space::trim_white_space;
namespace payload = ozmira_shared::nats::nats_payload;

// The one answer for a rule or argument that breaks a limit or shape; it does not say which check
// failed.
Result<void> refused() {
    return Err(api_error_from_code("MN0001"));
}
// MN0003: what cannot be stored as asked (an alert file that is not one of ours, a rule set
// without a fresh id).
Result<void> storage_unavailable() {
    return Err(api_error_from_code("MN0003"));
}

// Characters of a text that the reader has already checked to be UTF-8: every byte that does not
// continue a character starts one.
std::size_t character_count(std::string_view text) noexcept {
    // Continuation bytes have the form 10xxxxxx and are not counted: "a€" is the bytes 61 E2 82 AC
    // and counts as 2.
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

const MonitorMarketDataOperand* market_data(const MonitorOperand& operand) noexcept {
    return std::get_if<MonitorMarketDataOperand>(&operand);
}
const MonitorConstantOperand* constant(const MonitorOperand& operand) noexcept {
    return std::get_if<MonitorConstantOperand>(&operand);
}

// "STRATEGY\<name>\<date>": exactly three parts, none empty, the first word in capitals.
bool is_strategy_key(std::string_view key) noexcept {
    constexpr std::string_view kPrefix = "STRATEGY\\";
    // substr shortens itself to the text there is, so a key shorter than the prefix simply
    // compares unequal.
    if (key.substr(0, kPrefix.size()) != kPrefix) return false;
    const std::string_view rest = key.substr(kPrefix.size());
    const auto separator = rest.find('\\');
    if (separator == std::string_view::npos) return false;
    const std::string_view name = rest.substr(0, separator);
    const std::string_view date = rest.substr(separator + 1);
    // "STRATEGY\A\B" passes with name "A" and date "B"; "STRATEGY\A" has no separator, and
    // "STRATEGY\A\B\C" fails on the backslash left in the date.
    return !name.empty() && !date.empty() && date.find('\\') == std::string_view::npos;
}

bool strategy_shape_holds(const MonitorRule& rule) {
    // Precondition: the rule has a strategy. validate_monitor_rule tests that before calling.
    const MonitorStrategy& strategy = *rule.strategy;
    if (!is_monitor_identifier_text(strategy.key) || !is_monitor_identifier_text(strategy.st_group))
        return false;
    if (!is_strategy_key(strategy.key)) return false;
    // A strategy rule is a single comparison between two market data operands, the places where
    // rebind_strategy_legs writes the active and the passive leg.
    if (!rule.additional_conditions.empty() || !market_data(rule.left) || !market_data(rule.right))
        return false;
    // Equal leg ids would make one leg play both roles. If either id is absent there is nothing to
    // compare here.
    return !(strategy.active_leg_id && strategy.passive_leg_id &&
             *strategy.active_leg_id == *strategy.passive_leg_id);
}

// Additional conditions may ask for other fields, but only of the main left operand's contract,
// and only against a finite constant.
bool additional_condition_holds(const MonitorCondition& condition, std::string_view contract_id) {
    const auto* left = market_data(condition.left);
    const auto* right = constant(condition.right);
    return left && right && left->contract_id == contract_id &&
           is_monitor_identifier_text(left->contract_id) && std::isfinite(right->value);
}

// A part that is trimmed, not empty and free of backslashes keeps the joined contract id divisible
// into exactly three parts.
bool is_plain_leg_part(std::string_view part) noexcept {
    return !part.empty() && trim_white_space(part) == part &&
           part.find('\\') == std::string_view::npos;
}

// Must build the same form that is_strategy_key accepts, since rebinding finds the contract by
// comparing this text with the rule's key.
std::string strategy_contract_key(const payload::StrategyContract& contract) {
    return "STRATEGY\\" + contract.contract_name + "\\" + contract.contract_date;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, 'A' (65) becoming 'a' (97); other bytes, such as those of
        // accented letters, must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The one leg of `contract` that plays the role (and has `leg_id`, when given); none when no leg
// or several do.
const payload::StrategyLegContract* single_leg(const payload::StrategyContract& contract,
                                               std::string_view role_word, std::int32_t role_code,
                                               const std::optional<std::int32_t>& leg_id,
                                               const MonitorLegModeLabels& labels) {
    const payload::StrategyLegContract* found = nullptr;
    for (const auto& leg : contract.leg_contracts) {
        // The role is required even when a leg id is given: a leg with the right id in the other
        // role is passed over.
        if (!strategy_leg_has_role(leg.mode, role_word, role_code, labels)) continue;
        if (leg_id && leg.leg_id != *leg_id) continue;
        // Two matches give none rather than the first, so the order of the legs cannot decide
        // which one a rule follows.
        if (found) return nullptr;
        found = &leg;
    }
    return found;
}

}  // namespace

bool is_monitor_identifier_text(std::string_view text) noexcept {
    if (text.size() > kMonitorIdentifierMaxBytes) return false;
    const std::string_view trimmed = trim_white_space(text);
    // White space at either end is refused, not removed, because ids are later compared byte for
    // byte. The limit above is in bytes and the limit itself is allowed.
    return !trimmed.empty() && trimmed.size() == text.size();
}

Result<void> validate_monitor_contract_id(std::string_view text) {
    if (!is_monitor_identifier_text(text)) return refused();
    return {};
}

Result<void> validate_monitor_rule(const MonitorRule& rule) {
    // Runs first because the later checks do not look at the strategy; the general checks still
    // apply to a strategy rule.
    if (rule.strategy && !strategy_shape_holds(rule)) return refused();
    // The name limit counts characters, not bytes. Spaces around the name count too, unless the
    // caller trimmed it as upsert_monitor_rule does.
    if (trim_white_space(rule.name).empty() || character_count(rule.name) > kMonitorNameMaxLength)
        return refused();
    // An empty id passes here, because a new rule gets its id only after this check;
    // validate_rules_file refuses it.
    if (rule.id.size() > kMonitorRuleIdMaxBytes) return refused();
    if (rule.stale_after_seconds < kMonitorDataAgeMinSeconds ||
        rule.stale_after_seconds > kMonitorDataAgeMaxSeconds)
        return refused();
    // The main condition takes one place of the limit, which leaves one fewer for the additional
    // ones.
    if (rule.additional_conditions.size() > kMonitorConditionLimit - 1) return refused();
    // Joins are given for all additional conditions or for none; with none, evaluation falls back
    // to the match mode.
    if (!rule.condition_joins.empty() &&
        rule.condition_joins.size() != rule.additional_conditions.size())
        return refused();
    const auto* left = market_data(rule.left);
    if (!left) return refused();
    if (!rule.additional_conditions.empty() && !constant(rule.right)) return refused();
    if (!is_monitor_identifier_text(left->contract_id)) return refused();
    // The right side is either market data, whose contract id is checked, or else a constant,
    // which must be finite. The else branch relies on there being no third kind of operand.
    if (const auto* right = market_data(rule.right)) {
        if (!is_monitor_identifier_text(right->contract_id)) return refused();
    } else if (!std::isfinite(constant(rule.right)->value)) {
        return refused();
    }
    for (const auto& condition : rule.additional_conditions)
        if (!additional_condition_holds(condition, left->contract_id)) return refused();
    return {};
}

Result<void> validate_rules_file(const std::vector<MonitorRule>& rules) {
    if (rules.size() > kMonitorRuleLimit) return refused();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (auto valid = validate_monitor_rule(rules[i]); !valid) return valid;
        if (rules[i].id.empty()) return refused();
        // Compares each rule with those before it. The size check at the top keeps this pairwise
        // search bounded.
        for (std::size_t j = 0; j < i; ++j)
            if (rules[j].id == rules[i].id) return refused();
    }
    return {};
}

Result<void> upsert_monitor_rule(std::vector<MonitorRule>& rules, MonitorRule rule) {
    // Trimmed before validation, so the length limit applies to the name as it will be stored. The
    // trimmed text may be a view into the name itself, hence the separate string.
    rule.name = std::string(trim_white_space(rule.name));
    if (auto valid = validate_monitor_rule(rule); !valid) return valid;
    // The id is made only once the rule is known to be valid. The list is not touched until an id
    // is there.
    if (rule.id.empty()) {
        // Without the system's random source no id can be promised unique: the rule set cannot
        // be stored as asked.
        auto id = ozmira_shared::platform::os_random::uuid_v4();
        if (!id) return storage_unavailable();
        rule.id = std::move(*id);
    }
    for (auto& existing : rules) {
        if (existing.id == rule.id) {
            // Replaces in place, so the rule keeps its position in the list.
            existing = std::move(rule);
            return {};
        }
    }
    // Tested only after the search for an existing id, so rules can still be edited when the list
    // is full. A given id that matches no rule is added under that id.
    if (rules.size() >= kMonitorRuleLimit) return refused();
    rules.push_back(std::move(rule));
    return {};
}

Result<void> validate_history_contract_filter(const std::optional<std::string>& before,
                                              const std::optional<std::string>& contract_id) {
    // Only the cursor's length is checked here, not its content. Either argument may be absent.
    if (before && before->size() > kMonitorHistoryCursorMaxBytes) return refused();
    if (contract_id && !is_monitor_identifier_text(*contract_id)) return refused();
    return {};
}

Result<void> validate_alert_record(const MonitorAlert& alert) {
    // A bad embedded rule gives MN0001, while the record's own faults below give MN0003.
    if (auto valid = validate_monitor_rule(alert.condition); !valid) return valid;
    if (!ozmira_shared::domain::orders::parses_as_uuid(alert.id)) return storage_unavailable();
    constexpr double kTwoToThe64 = 18446744073709551616.0;
    // The finite test must come first: NaN compares false with both bounds and would slip past
    // them.
    if (!std::isfinite(alert.triggered_at_ms) || alert.triggered_at_ms < 0.0 ||
        alert.triggered_at_ms > kTwoToThe64)
        return storage_unavailable();
    // The record carries the rule's id and name twice, on its own and inside the embedded rule;
    // copies that disagree are refused.
    if (alert.rule_id != alert.condition.id || alert.rule_name != alert.condition.name)
        return storage_unavailable();
    return {};
}

std::optional<std::string> strategy_leg_contract_id(const payload::StrategyLegContract& leg) {
    if (!is_plain_leg_part(leg.exchange_name) || !is_plain_leg_part(leg.contract_name) ||
        !is_plain_leg_part(leg.contract_date))
        return std::nullopt;
    // Parts "X", "Y" and "Z" give "X\Y\Z", the text that is then compared as a contract id.
    return leg.exchange_name + "\\" + leg.contract_name + "\\" + leg.contract_date;
}

bool strategy_leg_has_role(std::int32_t mode, std::string_view role_word, std::int32_t role_code,
                           const MonitorLegModeLabels& leg_mode_labels) {
    // The numeric code counts only when there are no labels at all. Once there are, a mode without
    // a label has no role, even if its number equals the code. With mode 1 labelled " Active ",
    // the leg is active.
    if (leg_mode_labels.empty()) return mode == role_code;
    const auto label = leg_mode_labels.find(std::to_string(mode));
    return label != leg_mode_labels.end() &&
           equals_ignoring_ascii_case(trim_white_space(label->second), role_word);
}

// Returns true only when both operands were written. Each check comes before the first write, so
// false leaves the rule as it was.
bool MonitorRule::rebind_strategy_legs(const payload::StrategyContractList& list,
                                       const MonitorLegModeLabels& leg_mode_labels) {
    if (!strategy || list.st_group != strategy->st_group) return false;
    const payload::StrategyContract* contract = nullptr;
    for (const auto& candidate : list.contracts) {
        if (strategy_contract_key(candidate) != strategy->key) continue;
        if (contract) return false;  // two contracts build the same key: which one is meant?
        contract = &candidate;
    }
    if (!contract) return false;
    // Codes 1 and 0 are used only when the label table is empty. A leg id saved in the strategy
    // narrows the search; without it the role must be unique in the contract.
    const auto* active =
        single_leg(*contract, "active", 1, strategy->active_leg_id, leg_mode_labels);
    const auto* passive =
        single_leg(*contract, "passive", 0, strategy->passive_leg_id, leg_mode_labels);
    if (!active || !passive) return false;
    auto active_id = strategy_leg_contract_id(*active);
    auto passive_id = strategy_leg_contract_id(*passive);
    if (!active_id || !passive_id || *active_id == *passive_id) return false;
    // Each part was checked on its own, but the joined id can still exceed the byte limit.
    if (!is_monitor_identifier_text(*active_id) || !is_monitor_identifier_text(*passive_id))
        return false;
    auto* left_operand = std::get_if<MonitorMarketDataOperand>(&left);
    auto* right_operand = std::get_if<MonitorMarketDataOperand>(&right);
    if (!left_operand || !right_operand) return false;
    // Active goes left and passive right. Swapping them would turn the meaning of a comparison
    // such as "greater than" around.
    left_operand->contract_id = std::move(*active_id);
    right_operand->contract_id = std::move(*passive_id);
    return true;
}

// Additional conditions are not searched: a valid rule's additional conditions name the contract
// of its left operand, which is tested here.
bool monitor_rule_concerns(const MonitorRule& rule, std::string_view contract_id) noexcept {
    const auto* left = market_data(rule.left);
    const auto* right = market_data(rule.right);
    return (left && left->contract_id == contract_id) ||
           (right && right->contract_id == contract_id) ||
           (rule.strategy && rule.strategy->key == contract_id);
}

void MonitorStrategyLinkCheck::visit(const MonitorRule& entry) {
    // Two rules can clash only over a strategy link, so an entry without one, or a saved rule
    // without one, changes nothing.
    if (!entry.strategy || !saved_.strategy) return;
    const MonitorStrategy& saved = *saved_.strategy;
    if (entry.id != saved_.id) {
        const auto pending = pending_.find(entry.id);
        // A key waiting in pending_ stands in for the entry's own. If the entry holds K1 and K2 is
        // pending, saving K2 in the same group conflicts and saving K1 does not.
        const std::string& effective =
            pending != pending_.end() ? pending->second : entry.strategy->key;
        conflicts_ =
            conflicts_ || (entry.strategy->st_group == saved.st_group && effective == saved.key);
    } else {
        // The saved rule's own entry confirms the link when it already has this key and group, so
        // saving it again does not count as taking it.
        confirms_ = confirms_ || (entry.strategy->key == saved.key &&
                                  entry.strategy->st_group == saved.st_group);
    }
}

Result<void> MonitorStrategyLinkCheck::result() const {
    // Meant to be read after the last visit. The flags are only ever switched on, so the order of
    // the entries does not matter; a conflict is refused unless the rule already held the link.
    if (conflicts_ && !confirms_) return refused();
    return {};
}

}  // namespace ozmira_halvo::domain::monitoring
