// The monitoring rules and their alerts: what a rule compares, how its conditions join, the link
// to a strategy, and one firing of a rule. Members are camelCase on the wire except inside an
// operand (`kind`, `contract_id`, `field`, `value`); every member is written, the optional ones
// as null, except a rule's `strategy`, which is left out when the rule has none.
//
// Reading a rule takes the defaults of the last four members when they are missing (or cut off
// from the array form); no other member has one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::nats::nats_payload {
struct StrategyContractList;
struct StrategyLegContract;
}  // namespace ozmira_shared::nats::nats_payload

namespace ozmira_halvo::domain::monitoring {

// The limits of a rule set and of the alert history, shown to the front end as MONITOR_LIMITS.
inline constexpr std::size_t kMonitorRuleLimit = 128;
inline constexpr std::size_t kMonitorConditionLimit = 16;  // the main one and 15 more
inline constexpr std::size_t kMonitorNameMaxLength = 120;  // characters, not bytes
inline constexpr std::uint32_t kMonitorDataAgeMinSeconds = 5;
inline constexpr std::uint32_t kMonitorDataAgeMaxSeconds = 3600;
inline constexpr std::uint32_t kMonitorDataAgeDefaultSeconds = 60;  // a new rule's, in the page
inline constexpr std::size_t kMonitorAlertLimit = 200;
inline constexpr std::size_t kMonitorHistoryPageSize = 200;
inline constexpr std::uint16_t kMonitorRetentionDefaultDays = 30;
inline constexpr std::uint16_t kMonitorRetentionMaxDays = 365;
inline constexpr std::size_t kMonitorRuleIdMaxBytes = 64;
inline constexpr std::size_t kMonitorIdentifierMaxBytes = 256;
inline constexpr std::size_t kMonitorHistoryCursorMaxBytes = 64;

// How two neighbouring conditions join: all (and) or any (or).
enum class MonitorMatchMode : std::uint8_t { all, any };

// The market-data value an operand reads from a contract's latest price.
enum class MonitorField : std::uint8_t {
    last_price,
    bid_price,
    offer_price,
    open_interest,
    volume,
    last_volume,
    bid_volume,
    offer_volume,
    open,
    high,
    low,
    settlement,
    prev_settlement,
};

enum class MonitorComparison : std::uint8_t { gt, gte, lt, lte, eq, ne };

struct MonitorMarketDataOperand {
    std::string contract_id;
    MonitorField field = MonitorField::last_price;
    friend bool operator==(const MonitorMarketDataOperand&,
                           const MonitorMarketDataOperand&) = default;
};
struct MonitorConstantOperand {
    double value = 0.0;
    friend bool operator==(const MonitorConstantOperand&, const MonitorConstantOperand&) = default;
};

struct MonitorOperand : std::variant<MonitorMarketDataOperand, MonitorConstantOperand> {
    using variant::variant;
};

struct MonitorCondition {
    MonitorOperand left;
    MonitorComparison comparison = MonitorComparison::gt;
    MonitorOperand right;
    friend bool operator==(const MonitorCondition&, const MonitorCondition&) = default;
};

// The link of a rule to a strategy contract ("STRATEGY\<name>\<date>") and the legs its two
// operands read; without a leg id the strategy's single active or passive leg is used.
struct MonitorStrategy {
    std::string key;
    std::string st_group;
    std::optional<std::int32_t> active_leg_id;
    std::optional<std::int32_t> passive_leg_id;
    friend bool operator==(const MonitorStrategy&, const MonitorStrategy&) = default;
};

struct MonitorRule {
    std::string id;
    std::string name;
    bool enabled = false;
    MonitorOperand left;
    MonitorComparison comparison = MonitorComparison::gt;
    MonitorOperand right;
    std::uint32_t stale_after_seconds = 0;
    std::vector<MonitorCondition> additional_conditions;
    MonitorMatchMode match_mode = MonitorMatchMode::all;
    std::vector<MonitorMatchMode> condition_joins;  // empty, or one per additional condition
    std::optional<MonitorStrategy> strategy;

    // Points a strategy-linked rule's two operands at the contracts of its strategy's active and
    // passive legs in `list`. Changes the rule, and answers true, only when the strategy and each
    // leg resolve to exactly one contract; anything ambiguous or malformed leaves it as it was.
    bool rebind_strategy_legs(const ozmira_shared::nats::nats_payload::StrategyContractList& list,
                              const std::map<std::string, std::string>& leg_mode_labels);

    friend bool operator==(const MonitorRule&, const MonitorRule&) = default;
};

enum class MonitorStatus : std::uint8_t {
    disabled,
    waiting,
    stale,
    watching,
    triggered,
    needs_attention,
};

// The observed values of one condition; null where an operand's value is not available.
struct MonitorConditionValues {
    std::optional<double> left_value;
    std::optional<double> right_value;
    friend bool operator==(const MonitorConditionValues&, const MonitorConditionValues&) = default;
};

// One firing of a rule, with a copy of the rule as it stood and the values of all its conditions.
struct MonitorAlert {
    std::string id;
    std::string rule_id;
    std::string rule_name;
    MonitorRule condition;
    double triggered_at_ms = 0.0;
    std::optional<double> left_value;
    std::optional<double> right_value;
    bool acknowledged = false;
    std::vector<MonitorConditionValues> condition_values;
    friend bool operator==(const MonitorAlert&, const MonitorAlert&) = default;
};

// The fields in the order the front end's picker offers them: open interest first.
inline constexpr std::array<MonitorField, 13> kMonitorFieldPickerOrder = {
    MonitorField::open_interest,
    MonitorField::last_price,
    MonitorField::bid_price,
    MonitorField::offer_price,
    MonitorField::volume,
    MonitorField::last_volume,
    MonitorField::bid_volume,
    MonitorField::offer_volume,
    MonitorField::open,
    MonitorField::high,
    MonitorField::low,
    MonitorField::settlement,
    MonitorField::prev_settlement,
};

// Rule id to the strategy key that is to replace that rule's own after a rename.
using MonitorPendingStrategyKeys = std::map<std::string, std::string>;
// The decimal text of a strategy leg's `mode` to its label ("Active", "Passive", ...).
using MonitorLegModeLabels = std::map<std::string, std::string>;

// Every check below answers MN0001 without fields (validate_alert_record also MN0003), so that no
// error tells which rule was broken.

// At most 256 bytes, not blank, and without white space at either end: contract ids, strategy
// keys and groups, and the contract filter of the alert history.
bool is_monitor_identifier_text(std::string_view text) noexcept;
ozmira_shared::Result<void> validate_monitor_contract_id(std::string_view text);
// Every shape and limit rule of one rule, in a fixed order; the first broken one decides.
ozmira_shared::Result<void> validate_monitor_rule(const MonitorRule& rule);
// A whole rule set as the rules file holds it: at most 128 valid rules with distinct, non-empty
// ids.
ozmira_shared::Result<void> validate_rules_file(const std::vector<MonitorRule>& rules);
// One save applied to `rules`: the name trimmed, the rule validated, a fresh id for an empty one,
// then the rule with the same id replaced in place or the rule appended (only 128 rules may be
// reached by appending). `rules` is untouched on failure.
ozmira_shared::Result<void> upsert_monitor_rule(std::vector<MonitorRule>& rules, MonitorRule rule);
// Before/cursor and contract filter of an alert history query, or the filter of `stop_alerts`.
ozmira_shared::Result<void> validate_history_contract_filter(
    const std::optional<std::string>& before, const std::optional<std::string>& contract_id);
// An alert as it is read from or written to its history file: its rule copy valid (MN0001), its
// id a UUID, its time finite and within 0..2^64, its rule id and name those of the copy (MN0003).
ozmira_shared::Result<void> validate_alert_record(const MonitorAlert& alert);

// The contract id of one strategy leg: exchange, contract name and date joined by backslashes,
// each part non-blank, trimmed and free of backslashes; none otherwise.
std::optional<std::string> strategy_leg_contract_id(
    const ozmira_shared::nats::nats_payload::StrategyLegContract& leg);
// Whether a leg of `mode` plays `role_word` ("active", code 1; "passive", code 0): by the code
// without a label table, else by the mode's label, trimmed, ignoring ASCII case.
bool strategy_leg_has_role(std::int32_t mode, std::string_view role_word, std::int32_t role_code,
                           const MonitorLegModeLabels& leg_mode_labels);

// Whether a rule (an alert's copy of one) concerns `contract_id`: the contract id of either main
// operand, or its strategy key, byte for byte.
bool monitor_rule_concerns(const MonitorRule& rule, std::string_view contract_id) noexcept;

// One rule per strategy: a save of a strategy-linked rule is refused when another rule follows the
// same group and key (its pending key where a rename left one) and no rule of the saved id already
// holds that link. `rule_of` gives the rule of one of `entries`.
class MonitorStrategyLinkCheck {
public:
    MonitorStrategyLinkCheck(const MonitorRule& saved, const MonitorPendingStrategyKeys& pending)
        : saved_(saved), pending_(pending) {}
    void visit(const MonitorRule& entry);
    ozmira_shared::Result<void> result() const;

private:
    const MonitorRule& saved_;
    const MonitorPendingStrategyKeys& pending_;
    bool conflicts_ = false;
    bool confirms_ = false;
};

template <class Entries, class RuleOf = std::identity>
ozmira_shared::Result<void> validate_monitor_mutation(const MonitorRule& saved,
                                                      const Entries& entries,
                                                      const MonitorPendingStrategyKeys& pending,
                                                      RuleOf rule_of = {}) {
    if (!saved.strategy) return {};
    MonitorStrategyLinkCheck check(saved, pending);
    for (const auto& entry : entries) check.visit(std::invoke(rule_of, entry));
    return check.result();
}

}  // namespace ozmira_halvo::domain::monitoring

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorMatchMode> {
    using E = ozmira_halvo::domain::monitoring::MonitorMatchMode;
    static constexpr auto decl =
        enumeration<E>("MonitorMatchMode", {{E::all, "all"}, {E::any, "any"}})
            .declared_in("ozmira_halvo::domain::monitoring::monitor");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorField> {
    using E = ozmira_halvo::domain::monitoring::MonitorField;
    static constexpr auto decl =
        enumeration<E>("MonitorField", {{E::last_price, "last_price"},
                                        {E::bid_price, "bid_price"},
                                        {E::offer_price, "offer_price"},
                                        {E::open_interest, "open_interest"},
                                        {E::volume, "volume"},
                                        {E::last_volume, "last_volume"},
                                        {E::bid_volume, "bid_volume"},
                                        {E::offer_volume, "offer_volume"},
                                        {E::open, "open"},
                                        {E::high, "high"},
                                        {E::low, "low"},
                                        {E::settlement, "settlement"},
                                        {E::prev_settlement, "prev_settlement"}})
            .declared_in("ozmira_halvo::domain::monitoring::monitor");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorComparison> {
    using E = ozmira_halvo::domain::monitoring::MonitorComparison;
    static constexpr auto decl = enumeration<E>("MonitorComparison", {{E::gt, "gt"},
                                                                      {E::gte, "gte"},
                                                                      {E::lt, "lt"},
                                                                      {E::lte, "lte"},
                                                                      {E::eq, "eq"},
                                                                      {E::ne, "ne"}})
                                     .declared_in("ozmira_halvo::domain::monitoring::monitor");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorMarketDataOperand> {
    using T = ozmira_halvo::domain::monitoring::MonitorMarketDataOperand;
    static constexpr auto decl =
        record<T>("MonitorMarketDataOperand")
            .serialized_name("MonitorOperand::MarketData")
            .members(field("contract_id", &T::contract_id), field("field", &T::field));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorConstantOperand> {
    using T = ozmira_halvo::domain::monitoring::MonitorConstantOperand;
    static constexpr auto decl = record<T>("MonitorConstantOperand")
                                     .serialized_name("MonitorOperand::Constant")
                                     .members(field("value", &T::value));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorOperand> {
    using T = ozmira_halvo::domain::monitoring::MonitorOperand;
    static constexpr auto decl =
        internally_tagged<T>("MonitorOperand", "kind", {"market_data", "constant"})
            .declared_in("ozmira_halvo::domain::monitoring::monitor");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorCondition> {
    using T = ozmira_halvo::domain::monitoring::MonitorCondition;
    static constexpr auto decl =
        record<T>("MonitorCondition")
            .declared_in("ozmira_halvo::domain::monitoring::monitor")
            .members(field("left", &T::left), field("comparison", &T::comparison),
                     field("right", &T::right));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorStrategy> {
    using T = ozmira_halvo::domain::monitoring::MonitorStrategy;
    static constexpr auto decl =
        record<T>("MonitorStrategy")
            .declared_in("ozmira_halvo::domain::monitoring::monitor")
            .members(field("key", &T::key), field("stGroup", &T::st_group),
                     field("activeLegId", &T::active_leg_id).described_optional_member(),
                     field("passiveLegId", &T::passive_leg_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorRule> {
    using T = ozmira_halvo::domain::monitoring::MonitorRule;
    static constexpr auto decl =
        record<T>("MonitorRule")
            .declared_in("ozmira_halvo::domain::monitoring::monitor")
            .members(field("id", &T::id), field("name", &T::name), field("enabled", &T::enabled),
                     field("left", &T::left), field("comparison", &T::comparison),
                     field("right", &T::right), field("staleAfterSeconds", &T::stale_after_seconds),
                     field("additionalConditions", &T::additional_conditions)
                         .defaulted()
                         .described_optional_member(),
                     field("matchMode", &T::match_mode).defaulted().described_optional_member(),
                     field("conditionJoins", &T::condition_joins)
                         .defaulted()
                         .described_optional_member(),
                     field("strategy", &T::strategy).omit_when_absent().defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorStatus> {
    using E = ozmira_halvo::domain::monitoring::MonitorStatus;
    static constexpr auto decl =
        enumeration<E>("MonitorStatus", {{E::disabled, "disabled"},
                                         {E::waiting, "waiting"},
                                         {E::stale, "stale"},
                                         {E::watching, "watching"},
                                         {E::triggered, "triggered"},
                                         {E::needs_attention, "needs_attention"}})
            .declared_in("ozmira_halvo::domain::monitoring::monitor");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorConditionValues> {
    using T = ozmira_halvo::domain::monitoring::MonitorConditionValues;
    static constexpr auto decl =
        record<T>("MonitorConditionValues")
            .declared_in("ozmira_halvo::domain::monitoring::monitor")
            .members(field("leftValue", &T::left_value), field("rightValue", &T::right_value));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::monitoring::MonitorAlert> {
    using T = ozmira_halvo::domain::monitoring::MonitorAlert;
    static constexpr auto decl =
        record<T>("MonitorAlert")
            .declared_in("ozmira_halvo::domain::monitoring::monitor")
            .members(field("id", &T::id), field("ruleId", &T::rule_id),
                     field("ruleName", &T::rule_name), field("condition", &T::condition),
                     field("triggeredAtMs", &T::triggered_at_ms),
                     field("leftValue", &T::left_value), field("rightValue", &T::right_value),
                     field("acknowledged", &T::acknowledged),
                     field("conditionValues", &T::condition_values));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::monitoring::MonitorOperand);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::monitoring::MonitorCondition);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::monitoring::MonitorStrategy);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::monitoring::MonitorRule);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::monitoring::MonitorConditionValues);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::monitoring::MonitorAlert);
