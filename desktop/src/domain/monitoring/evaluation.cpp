/*
 * Decides a monitoring rule by reading each operand as present, missing or stale, comparing the
 * two sides of each condition and joining the outcomes in three-valued logic. All public
 * evaluations end in evaluate_rule; they differ only in how it gets an operand's sample, by a
 * look-up in the map or by position in a list resolved beforehand. That list and evaluate_rule
 * must number the operands alike, left before right and the main condition first. No state is kept
 * between calls: the caller brings the earlier outcome as was_true.
 */
#include "domain/monitoring/evaluation.hpp"

#include <cmath>
#include <variant>

namespace ozmira_halvo::domain::monitoring {

namespace {

using ozmira_shared::nats::nats_payload::MarketDataPrice;
using Outcome = std::optional<bool>;

// Up to here each integer has its own double. 2^53 + 1 would round to 2^53 and could compare equal
// to a value it is not.
constexpr std::uint64_t kLargestExactInteger = std::uint64_t{1} << 53;

// The usable value of a member into `out`: a finite float, or an integer exact as a float. Plain
// out-parameters rather than optionals: the tick's inner loop runs this for every operand, and an
// optional handed back through memory stalls each read that follows it.
inline bool usable_into(double value, double& out) noexcept {
    // NaN and the infinities count as no value, and `out` is left as it was.
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
}
inline bool usable_into(std::uint64_t value, double& out) noexcept {
    if (value > kLargestExactInteger) return false;
    out = static_cast<double>(value);
    return true;
}
template <class T>
inline bool usable_into(const std::optional<T>& value, double& out) noexcept {
    // An empty optional is refused before the plain overload for its type looks at the value.
    return value && usable_into(*value, out);
}

// Writes `out` only when it returns true. The last price and the volume also need their
// availability flag, since their number alone does not tell whether it was supplied.
bool field_value_into(MonitorField field, const MarketDataPrice& sample, double& out) noexcept {
    switch (field) {
        case MonitorField::last_price:
            return sample.last_price_available && usable_into(sample.last_price, out);
        case MonitorField::bid_price:
            return usable_into(sample.bid_price, out);
        case MonitorField::offer_price:
            return usable_into(sample.offer_price, out);
        case MonitorField::open_interest:
            return usable_into(sample.open_interest, out);
        case MonitorField::volume:
            return sample.volume_available && usable_into(sample.volume, out);
        case MonitorField::last_volume:
            return usable_into(sample.last_vol, out);
        case MonitorField::bid_volume:
            return usable_into(sample.bid_volume, out);
        case MonitorField::offer_volume:
            return usable_into(sample.offer_volume, out);
        case MonitorField::open:
            return usable_into(sample.open, out);
        case MonitorField::high:
            return usable_into(sample.high, out);
        case MonitorField::low:
            return usable_into(sample.low, out);
        case MonitorField::settlement:
            return usable_into(sample.settlement, out);
        case MonitorField::prev_settlement:
            return usable_into(sample.prev_settlement, out);
    }
    // Reached for a value that is none of the enumerators: it reads as missing.
    return false;
}

// What one operand reads: a value (`present`), nothing (missing) or stale; small enough to come
// back in registers.
struct Reading {
    double value = 0;
    bool present = false;
    bool stale = false;
};

// The operand's reading from its contract's sample (`sample`: null when there is none).
inline Reading read_operand(const MonitorOperand& operand, const MarketDataPrice* sample,
                            std::uint64_t now_ms, std::uint64_t limit_ms) noexcept {
    // A constant needs no sample and has no age, so it is present even when the other operand is
    // missing or stale.
    if (const auto* c = std::get_if<MonitorConstantOperand>(&operand)) return {c->value, true};
    if (sample == nullptr) return {};
    const auto& received = sample->latency.backend_received_ms;
    if (!received) return {};
    // The subtraction is unsigned, so a receive time ahead of the clock must not reach it: now
    // 1000 and received 1500 would wrap to a huge age and read as stale, where this gives 0.
    const std::uint64_t age = now_ms > *received ? now_ms - *received : 0;
    // With a limit of 5000 ms an age of 5000 is still read and 5001 is stale. The age is tested
    // before the field, so an old sample is stale even if it lacks the field.
    if (age > limit_ms) return {0, false, true};
    Reading reading;
    reading.present =
        field_value_into(std::get<MonitorMarketDataOperand>(operand).field, *sample, reading.value);
    return reading;
}

// The caller's list shows missing and stale alike as null; which of them it was survives only in
// the rule's status.
inline std::optional<double> value_of(const Reading& reading) noexcept {
    return reading.present ? std::optional(reading.value) : std::nullopt;
}

const MarketDataPrice* sample_of(const MonitorOperand& operand, const MonitorSamples& samples) {
    const auto* md = std::get_if<MonitorMarketDataOperand>(&operand);
    if (md == nullptr) return nullptr;
    const auto found = samples.find(std::string_view(md->contract_id));
    return found == samples.end() ? nullptr : &found->second;
}

Outcome compare(MonitorComparison comparison, double left, double right) noexcept {
    // Field values are finite by now, so this concerns constants. The answer is a definite false
    // for each comparison, "ne" included, not undecided.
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
            // Exact equality without a tolerance: a computed 0.1 + 0.2 does not equal 0.3.
            return left == right;
        case MonitorComparison::ne:
            return left != right;
    }
    return false;
}

// Three-valued AND and OR: false (AND) and true (OR) decide whatever the other side is.
Outcome both(Outcome a, Outcome b) noexcept {
    // Comparing an empty optional with false gives false, so this line catches only a definite
    // false. Undecided and false give false; undecided and true stay undecided.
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
                           const MonitorOperand& right, const MarketDataPrice* left_sample,
                           const MarketDataPrice* right_sample, std::uint64_t now_ms,
                           std::uint64_t limit_ms, bool& stale,
                           std::vector<MonitorConditionValues>& values) {
    const Reading l = read_operand(left, left_sample, now_ms, limit_ms);
    const Reading r = read_operand(right, right_sample, now_ms, limit_ms);
    // Set once for the whole rule and not cleared by later conditions.
    stale = stale || l.stale || r.stale;
    // Pushed before the test for missing operands, so that the list keeps one entry per condition
    // and its positions match the rule's.
    values.push_back({value_of(l), value_of(r)});
    if (!l.present || !r.present) return std::nullopt;
    return compare(comparison, l.value, r.value);
}

// The rule's conditions left to right, each operand's sample given by `sample(i, operand)` (the
// i-th operand in condition order): a run of "all" joins is one group; groups join by "any".
template <class SampleOf>
void evaluate_rule(const MonitorRule& rule, SampleOf sample, std::uint64_t now_ms, bool was_true,
                   MonitorEvaluation& result) {
    // At most 3600 s x 1000 as the rule stands, but formed in 64 bits for any 32-bit value.
    const std::uint64_t limit_ms = std::uint64_t{rule.stale_after_seconds} * 1000;
    // The caller may pass the result of an earlier tick, so what that run left must go first.
    // Clearing the list keeps its capacity.
    result.condition_values.clear();
    result.fires = false;
    result.outcome.reset();
    result.condition_values.reserve(1 + rule.additional_conditions.size());
    bool stale = false;

    // False is neutral for OR, so the first finished group passes through unchanged.
    Outcome accumulated = false;
    Outcome group =
        evaluate_condition(rule.left, rule.comparison, rule.right, sample(0, rule.left),
                           sample(1, rule.right), now_ms, limit_ms, stale, result.condition_values);
    for (std::size_t i = 0; i < rule.additional_conditions.size(); ++i) {
        const auto& c = rule.additional_conditions[i];
        // Join i stands between additional condition i and the one before it. A rule without a
        // join list uses its match mode throughout.
        const MonitorMatchMode join =
            i < rule.condition_joins.size() ? rule.condition_joins[i] : rule.match_mode;
        // Operands 0 and 1 belong to the main condition, so additional condition 0 reads samples 2
        // and 3, and condition 1 reads 4 and 5. The loop does not stop once the outcome is
        // settled, because the values of each condition are wanted.
        const Outcome next = evaluate_condition(
            c.left, c.comparison, c.right, sample(2 * i + 2, c.left), sample(2 * i + 3, c.right),
            now_ms, limit_ms, stale, result.condition_values);
        if (join == MonitorMatchMode::all) {
            group = both(group, next);
        } else {
            // An "any" join closes the running group and starts another. For A any B all C, A
            // moves to `accumulated`, B opens a group and C joins it, giving A or (B and C).
            accumulated = either(accumulated, group);
            group = next;
        }
    }
    result.outcome = either(accumulated, group);

    if (result.outcome == true) {
        result.status = MonitorStatus::triggered;
        // An alert marks the change to true; a rule that stays true on later ticks does not fire
        // again.
        result.fires = !was_true;
    } else if (result.outcome == false) {
        result.status = MonitorStatus::watching;
    } else {
        // Staleness shows only while the rule is undecided. If one side of an OR is stale and the
        // other true, the rule is still triggered.
        result.status = stale ? MonitorStatus::stale : MonitorStatus::waiting;
    }
}

}  // namespace

std::optional<double> monitor_field_value(MonitorField field,
                                          const MarketDataPrice& sample) noexcept {
    double value = 0;
    if (field_value_into(field, sample, value)) return value;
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
    evaluate_rule(
        rule,
        [&](std::size_t, const MonitorOperand& operand) { return sample_of(operand, samples); },
        now_ms, was_true, result);
}

// Must push in the order in which evaluate_rule counts: left then right, main condition first.
// With three additional conditions the list holds 8 entries, constants included as null, so that
// later positions do not shift.
void resolve_monitor_operand_samples(const MonitorRule& rule, const MonitorSamples& samples,
                                     std::vector<const MarketDataPrice*>& out) {
    out.clear();
    out.reserve(2 * (1 + rule.additional_conditions.size()));
    out.push_back(sample_of(rule.left, samples));
    out.push_back(sample_of(rule.right, samples));
    for (const auto& c : rule.additional_conditions) {
        out.push_back(sample_of(c.left, samples));
        out.push_back(sample_of(c.right, samples));
    }
}

void evaluate_monitor_conditions_into(const MonitorRule& rule,
                                      std::span<const MarketDataPrice* const> operand_samples,
                                      std::uint64_t now_ms, bool was_true,
                                      MonitorEvaluation& result) {
    // A list resolved for another shape of rule reads nothing it does not cover.
    evaluate_rule(
        rule,
        [&](std::size_t i, const MonitorOperand&) {
            // Past the end of the list a market data operand gets null and reads as missing; a
            // constant does not look at its sample.
            return i < operand_samples.size() ? operand_samples[i] : nullptr;
        },
        now_ms, was_true, result);
}

}  // namespace ozmira_halvo::domain::monitoring
