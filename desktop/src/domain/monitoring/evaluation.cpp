#include "domain/monitoring/evaluation.hpp"

#include <cmath>
#include <variant>

namespace ozmira_halvo::domain::monitoring {

namespace {

using ozmira_shared::nats::nats_payload::MarketDataPrice;
using Outcome = std::optional<bool>;

constexpr std::uint64_t kLargestExactInteger = std::uint64_t{1} << 53;

std::optional<double> usable(const std::optional<double>& value) noexcept {
    if (value && std::isfinite(*value)) return *value;
    return std::nullopt;
}
std::optional<double> usable(const std::optional<std::uint64_t>& value) noexcept {
    if (value && *value <= kLargestExactInteger) return static_cast<double>(*value);
    return std::nullopt;
}

// What one operand reads: a value, nothing (missing) or stale.
struct Reading {
    std::optional<double> value;
    bool stale = false;
};

Reading read_operand(const MonitorOperand& operand, const MonitorSamples& samples,
                     std::uint64_t now_ms, std::uint64_t limit_ms) {
    if (const auto* c = std::get_if<MonitorConstantOperand>(&operand)) return {c->value, false};
    const auto& md = std::get<MonitorMarketDataOperand>(operand);
    const auto found = samples.find(std::string_view(md.contract_id));
    if (found == samples.end()) return {};
    const auto& received = found->second.latency.backend_received_ms;
    if (!received) return {};
    const std::uint64_t age = now_ms > *received ? now_ms - *received : 0;
    if (age > limit_ms) return {std::nullopt, true};
    return {monitor_field_value(md.field, found->second), false};
}

Outcome compare(MonitorComparison comparison, double left, double right) noexcept {
    if (!std::isfinite(left) || !std::isfinite(right)) return false;
    switch (comparison) {
        case MonitorComparison::gt:
            return left > right;
        case MonitorComparison::gte:
            return left >= right;
        case MonitorComparison::lt:
            return left < right;
        case MonitorComparison::lte:
            return left <= right;
        case MonitorComparison::eq:
            return left == right;
        case MonitorComparison::ne:
            return left != right;
    }
    return false;
}

// Three-valued AND and OR: false (AND) and true (OR) decide whatever the other side is.
Outcome both(Outcome a, Outcome b) noexcept {
    if (a == false || b == false) return false;
    if (a && b) return true;
    return std::nullopt;
}
Outcome either(Outcome a, Outcome b) noexcept {
    if (a == true || b == true) return true;
    if (a && b) return false;
    return std::nullopt;
}

// Evaluates one condition, appending its values; sets `stale` when an operand reads stale.
Outcome evaluate_condition(const MonitorOperand& left, MonitorComparison comparison,
                           const MonitorOperand& right, const MonitorSamples& samples,
                           std::uint64_t now_ms, std::uint64_t limit_ms, bool& stale,
                           std::vector<MonitorConditionValues>& values) {
    const Reading l = read_operand(left, samples, now_ms, limit_ms);
    const Reading r = read_operand(right, samples, now_ms, limit_ms);
    stale = stale || l.stale || r.stale;
    values.push_back({l.value, r.value});
    if (!l.value || !r.value) return std::nullopt;
    return compare(comparison, *l.value, *r.value);
}

}  // namespace

std::optional<double> monitor_field_value(MonitorField field,
                                          const MarketDataPrice& sample) noexcept {
    switch (field) {
        case MonitorField::last_price:
            return sample.last_price_available ? usable(std::optional(sample.last_price))
                                               : std::nullopt;
        case MonitorField::bid_price:
            return usable(sample.bid_price);
        case MonitorField::offer_price:
            return usable(sample.offer_price);
        case MonitorField::open_interest:
            return usable(sample.open_interest);
        case MonitorField::volume:
            return sample.volume_available ? usable(std::optional(sample.volume)) : std::nullopt;
        case MonitorField::last_volume:
            return usable(sample.last_vol);
        case MonitorField::bid_volume:
            return usable(sample.bid_volume);
        case MonitorField::offer_volume:
            return usable(sample.offer_volume);
        case MonitorField::open:
            return usable(sample.open);
        case MonitorField::high:
            return usable(sample.high);
        case MonitorField::low:
            return usable(sample.low);
        case MonitorField::settlement:
            return usable(sample.settlement);
        case MonitorField::prev_settlement:
            return usable(sample.prev_settlement);
    }
    return std::nullopt;
}

MonitorEvaluation evaluate_monitor_conditions(const MonitorRule& rule,
                                              const MonitorSamples& samples, std::uint64_t now_ms,
                                              bool was_true) {
    MonitorEvaluation result;
    evaluate_monitor_conditions_into(rule, samples, now_ms, was_true, result);
    return result;
}

void evaluate_monitor_conditions_into(const MonitorRule& rule, const MonitorSamples& samples,
                                      std::uint64_t now_ms, bool was_true,
                                      MonitorEvaluation& result) {
    // At most 3600 s x 1000 as the rule stands, but formed in 64 bits for any 32-bit value.
    const std::uint64_t limit_ms = std::uint64_t{rule.stale_after_seconds} * 1000;
    result.condition_values.clear();
    result.fires = false;
    result.outcome.reset();
    result.condition_values.reserve(1 + rule.additional_conditions.size());
    bool stale = false;

    // Left to right: a run of "all" joins is one group; groups join by "any".
    Outcome accumulated = false;
    Outcome group = evaluate_condition(rule.left, rule.comparison, rule.right, samples, now_ms,
                                       limit_ms, stale, result.condition_values);
    for (std::size_t i = 0; i < rule.additional_conditions.size(); ++i) {
        const auto& c = rule.additional_conditions[i];
        const MonitorMatchMode join =
            i < rule.condition_joins.size() ? rule.condition_joins[i] : rule.match_mode;
        const Outcome next = evaluate_condition(c.left, c.comparison, c.right, samples, now_ms,
                                                limit_ms, stale, result.condition_values);
        if (join == MonitorMatchMode::all) {
            group = both(group, next);
        } else {
            accumulated = either(accumulated, group);
            group = next;
        }
    }
    result.outcome = either(accumulated, group);

    if (result.outcome == true) {
        result.status = MonitorStatus::triggered;
        result.fires = !was_true;
    } else if (result.outcome == false) {
        result.status = MonitorStatus::watching;
    } else {
        result.status = stale ? MonitorStatus::stale : MonitorStatus::waiting;
    }
}

}  // namespace ozmira_halvo::domain::monitoring
