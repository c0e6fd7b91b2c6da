// Whether one monitoring rule holds at one moment, from the latest price sample of each contract
// it reads: true, false or undecided (a value missing or too old), with the values it saw, the
// status its row shows and whether a new alert fires.
//
// A pure function: no state, no lock, no failure, and its only allocation is the list of
// condition values, so the monitor state calls it under its own lock on every price tick of a
// monitored contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/monitoring/monitor.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"

namespace ozmira_halvo::domain::monitoring {

// Contract ids (byte for byte) to their latest sample; looked up by view, without a copy.
struct MonitorSampleKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
        return std::hash<std::string_view>{}(key);
    }
};
using MonitorSamples =
    std::unordered_map<std::string, ozmira_shared::nats::nats_payload::MarketDataPrice,
                       MonitorSampleKeyHash, std::equal_to<>>;

struct MonitorEvaluation {
    // One entry per condition, the main one first; null for an operand missing or stale.
    std::vector<MonitorConditionValues> condition_values;
    // The rule became true: true now, and not true at the last definite outcome.
    bool fires = false;
    std::optional<bool> outcome;  // none: undecided
    MonitorStatus status = MonitorStatus::waiting;
};

// The value of `field` in `sample`, when the sample carries a usable one: a finite float, or an
// integer of at most 2^53 (exact as a float); the last price and the volume only when flagged
// available.
std::optional<double> monitor_field_value(
    MonitorField field, const ozmira_shared::nats::nats_payload::MarketDataPrice& sample) noexcept;

// The rule at `now_ms` over `samples`. `was_true`: the last definite outcome the caller recorded
// for this rule was true. A sample without a receive time is missing; one older than the rule's
// data age (exactly the age is still fresh; a receive time after `now_ms` is age 0) is stale,
// whatever field is asked of it. Conditions join with AND before OR, three-valued.
MonitorEvaluation evaluate_monitor_conditions(const MonitorRule& rule,
                                              const MonitorSamples& samples, std::uint64_t now_ms,
                                              bool was_true);
// The same into `result`, reusing the room its list of condition values already has: a caller
// that evaluates on every tick keeps one result and allocates nothing once it is large enough.
void evaluate_monitor_conditions_into(const MonitorRule& rule, const MonitorSamples& samples,
                                      std::uint64_t now_ms, bool was_true,
                                      MonitorEvaluation& result);

// The sample each operand of the rule reads, in condition order (the left operand of a condition,
// then its right): its contract's in `samples`, null for a constant or a contract without one.
// The pointers stay good while `samples` gains and loses no contract (values replaced in place
// keep them), so a caller that evaluates the same rule on every tick resolves it only after such
// a change. Reuses the room `out` already has.
void resolve_monitor_operand_samples(
    const MonitorRule& rule, const MonitorSamples& samples,
    std::vector<const ozmira_shared::nats::nats_payload::MarketDataPrice*>& out);
// The evaluation above over the rule's resolved samples, with no look-up of its own.
void evaluate_monitor_conditions_into(
    const MonitorRule& rule,
    std::span<const ozmira_shared::nats::nats_payload::MarketDataPrice* const> operand_samples,
    std::uint64_t now_ms, bool was_true, MonitorEvaluation& result);

}  // namespace ozmira_halvo::domain::monitoring
