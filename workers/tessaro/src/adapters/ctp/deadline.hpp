// Named CTP stages with fixed deadlines. Every wait of the CTP side on something outside the
// task's control (the NATS server, the native owner thread, the CTP fronts) runs as a stage: when
// its deadline passes the unfinished operation is dropped, one ERROR event "CTP operation timed
// out" (stage, deadline_ms, error_key) is written and the stage fails with CT0001.nativeTimeout.
// Nothing is retried; the stage's owner decides what follows.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/ctp/errors.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::ctp::deadline {

// The log target the stages have always been written under, which readers of the log filter on.
inline constexpr std::string_view kTarget = "tessaro::adapters::ctp::services::lifecycle::deadline";

// The span a CTP event is logged in (the runner's `ctp_worker`, the probe's `ctp_native_probe`).
// Spans are per thread and a task moves between threads, so events are logged inside a span made
// for that one event.
struct CtpLogSpan {
    std::string name;
    std::vector<ozmira_shared::utils::logging::LogField> fields;
};

// Logs one event, inside `span` when there is one.
void log_ctp_event(const std::optional<CtpLogSpan>& span,
                   ozmira_shared::utils::logging::Level level, std::string_view target,
                   std::string_view message,
                   std::vector<ozmira_shared::utils::logging::LogField> fields = {});

// The ERROR event of an expired stage and the error it fails with.
ozmira_shared::error::ApiError stage_timed_out(std::string_view stage,
                                               std::chrono::milliseconds deadline,
                                               const std::optional<CtpLogSpan>& span);

// Runs `operation` as the stage: its own value when it completes in time (also when it completes
// in the same instant the deadline passes), else CT0001.nativeTimeout after the ERROR event.
template <class T>
boost::asio::awaitable<Result<T>> run_ctp_stage_with_deadline(
    std::string_view stage, std::chrono::milliseconds deadline, boost::asio::awaitable<T> operation,
    std::optional<CtpLogSpan> span = std::nullopt) {
    auto finished = co_await ozmira_shared::async::timeout(deadline, std::move(operation));
    if (!finished) co_return Err(stage_timed_out(stage, deadline, span));
    if constexpr (std::is_void_v<T>) {
        co_return Ok;
    } else {
        co_return Result<T>(std::in_place, std::move(*finished));
    }
}

}  // namespace tessaro::adapters::ctp::deadline
