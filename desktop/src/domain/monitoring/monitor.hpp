// The monitoring rules and their alerts: what a rule compares, how its conditions join, the link
// to a strategy, and one firing of a rule. Members are camelCase on the wire except inside an
// operand (`kind`, `contract_id`, `field`, `value`); every member is written, the optional ones
// as null, except a rule's `strategy`, which is left out when the rule has none.
//
// Reading a rule takes the defaults of the last four members when they are missing (or cut off
// from the array form); no other member has one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::monitoring {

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
