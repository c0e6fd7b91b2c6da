// Alerts as the monitoring raises them, for the tests of the alert history and of the service
// that writes it: ids that sort as their numbers do, on a rule over one contract.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "domain/monitoring/monitor.hpp"

namespace persistence_test {

// An id whose hexadecimal digits count `n`: ids sort as their numbers do.
inline std::string history_id(std::uint64_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(n));
    return text;
}

// A whole-millisecond time stamp, as every raised alert has.
inline double at(std::uint64_t ms) {
    return static_cast<double>(ms);
}

// Alert `n` of the rule "rule-<contract>" (above 1 on the contract), raised at `at_ms`.
inline ozmira_halvo::domain::monitoring::MonitorAlert history_alert(double at_ms, std::uint64_t n,
                                                                    std::string contract = "A") {
    using namespace ozmira_halvo::domain::monitoring;
    MonitorAlert a;
    a.id = history_id(n);
    a.condition.id = "rule-" + contract;
    a.condition.name = "Rule " + contract;
    a.condition.enabled = true;
    a.condition.left = MonitorMarketDataOperand{contract};
    a.condition.right = MonitorConstantOperand{1};
    a.condition.stale_after_seconds = 60;
    a.rule_id = a.condition.id;
    a.rule_name = a.condition.name;
    a.triggered_at_ms = at_ms;
    a.condition_values.push_back({2.0, 1.0});
    return a;
}

}  // namespace persistence_test
