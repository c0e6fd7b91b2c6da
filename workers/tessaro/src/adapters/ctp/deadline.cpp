/*
 * Writes CTP log events and builds the error of an expired stage: the time-out path logs through
 * the general event function first, then returns the error to its caller.
 */
#include "adapters/ctp/deadline.hpp"

#include <string>

namespace tessaro::adapters::ctp::deadline {
namespace logging = ozmira_shared::utils::logging;

void log_ctp_event(const std::optional<CtpLogSpan>& span, logging::Level level,
                   std::string_view target, std::string_view message,
                   std::vector<logging::LogField> fields) {
    if (!logging::log_enabled(level, target)) return;
    // Declared outside the `if` so the span stays open until the event is written; it closes on
    // return.
    std::optional<logging::LogSpan> scope;
    if (span) scope.emplace(span->name, span->fields);
    logging::log_event(level, target, message, fields);
}

ozmira_shared::error::ApiError stage_timed_out(std::string_view stage,
                                               std::chrono::milliseconds deadline,
                                               const std::optional<CtpLogSpan>& span,
                                               CtpReason timeout_reason) {
    // For kTradingLogin this logs deadline_ms "12000" with the fixed key, while the returned error
    // carries tradingLoginTimeout.
    log_ctp_event(span, logging::Level::Error, kTarget, "CTP operation timed out",
                  {{"stage", std::string(stage)},
                   {"deadline_ms", std::to_string(deadline_ms(deadline))},
                   {"error_key", "CT0001.nativeTimeout"}});
    return ctp_error(timeout_reason);
}

}  // namespace tessaro::adapters::ctp::deadline
