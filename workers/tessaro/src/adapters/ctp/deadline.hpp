// Named CTP stages with fixed deadlines. Every wait of the CTP side on something outside the
// task's control (the NATS server, the native owner thread, the CTP fronts) runs as a stage: when
// its deadline passes the unfinished operation is dropped, one ERROR event "CTP operation timed
// out" (stage, deadline_ms, error_key) is written and the stage fails with CT0001.nativeTimeout.
// Nothing is retried; the stage's owner decides what follows.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/ctp/errors.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/clock.hpp"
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

inline constexpr CtpReason kStageTimeoutReason = "nativeTimeout";

// One fixed stage: the name its time-out event reports, its deadline, and the reason of the error
// it fails with on expiry (the five login stages and the instrument query have one of their own;
// the event always reports CT0001.nativeTimeout).
struct CtpStage {
    std::string_view name;
    std::chrono::seconds deadline;
    CtpReason timeout_reason = kStageTimeoutReason;
};

// Every stage of the CTP side, each with its fixed deadline; callers name their stage from here.
namespace stages {
using namespace std::chrono_literals;
inline constexpr CtpStage kNativeLibraryLoad{"native_library_load", 5s};
inline constexpr CtpStage kNatsDisconnectSubscribe{"nats_disconnect_subscribe", 5s};
inline constexpr CtpStage kNatsSubscribe{"nats_subscribe", 5s};
inline constexpr CtpStage kNatsSubscriptionFlush{"nats_subscription_flush", 5s};
inline constexpr CtpStage kNatsAck{"nats_ack", 2s};
inline constexpr CtpStage kNativeStartup{"native_startup", 5s};
inline constexpr CtpStage kTradingFront{"trading_front", 12s, "tradingConnectTimeout"};
inline constexpr CtpStage kClientAuthentication{"client_authentication", 12s,
                                                "authenticationTimeout"};
inline constexpr CtpStage kTradingLogin{"trading_login", 12s, "tradingLoginTimeout"};
inline constexpr CtpStage kMarketDataFront{"market_data_front", 12s, "marketDataConnectTimeout"};
inline constexpr CtpStage kMarketDataLogin{"market_data_login", 12s, "marketDataLoginTimeout"};
inline constexpr CtpStage kMarketSubscribe{"market_subscribe", 2s};
inline constexpr CtpStage kMarketSubscriptionFlush{"market_subscription_flush", 2s};
inline constexpr CtpStage kAccountSessionSubscribe{"account_session_subscribe", 2s};
inline constexpr CtpStage kAccountSessionFlush{"account_session_flush", 2s};
inline constexpr CtpStage kOrderSubscribe{"order_subscribe", 2s};
inline constexpr CtpStage kStrategySubscribe{"strategy_subscribe", 2s};
inline constexpr CtpStage kAmendmentSubscribe{"amendment_subscribe", 2s};
inline constexpr CtpStage kOrderSubscribeReady{"order_subscribe_ready", 2s};
// The login's answer; its work is the reply's own stage kNatsAck.
inline constexpr CtpStage kNatsLoginAck{"nats_login_ack", 2s};
inline constexpr CtpStage kSettlementConfirmation{"settlement_confirmation", 15s};
inline constexpr CtpStage kInstrumentQuery{"instrument_query", 90s, "queryTimeout"};
inline constexpr CtpStage kMarketAck{"market_ack", 2s};
inline constexpr CtpStage kMarketReconcile{"market_reconcile", 2s};
inline constexpr CtpStage kMarketPublish{"market_publish", 2s};
inline constexpr CtpStage kOrderPublication{"order_publication", 5s};
inline constexpr CtpStage kOrderAck{"order_ack", 2s};
inline constexpr CtpStage kAmendmentCheck{"amendment_check", 2s};
inline constexpr CtpStage kAccountSessionAck{"account_session_ack", 2s};
inline constexpr CtpStage kPositionPublication{"position_publication", 2s};
inline constexpr CtpStage kPositionPublicationFlush{"position_publication_flush", 2s};
// The native session's start-up duration; the session keeps it for its commands and release.
inline constexpr CtpStage kNativeCommand{"native_command", kNativeStartup.deadline};
inline constexpr CtpStage kOrderOutcomePublication{"order_outcome_publication", 2s};
inline constexpr CtpStage kNatsDisconnectStatus{"nats_disconnect_status", 2s};
inline constexpr CtpStage kNatsDisconnectFlush{"nats_disconnect_flush", 2s};
inline constexpr CtpStage kNativeRelease{"native_release", kNativeStartup.deadline};
}  // namespace stages

// A deadline in whole milliseconds, as its time-out event reports it (rounded down).
template <class Rep, class Period>
constexpr std::uint64_t deadline_ms(std::chrono::duration<Rep, Period> deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The ERROR event of an expired stage and the error it fails with (CT0001.<timeout_reason>).
ozmira_shared::error::ApiError stage_timed_out(std::string_view stage,
                                               std::chrono::milliseconds deadline,
                                               const std::optional<CtpLogSpan>& span,
                                               CtpReason timeout_reason = kStageTimeoutReason);

namespace detail {

template <class T>
boost::asio::awaitable<Result<T>> run_stage(std::string_view stage,
                                            std::chrono::milliseconds deadline,
                                            CtpReason timeout_reason,
                                            boost::asio::awaitable<T> operation,
                                            std::optional<CtpLogSpan> span) {
    auto& clock = ozmira_shared::async::clock_of(co_await boost::asio::this_coro::executor);
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
        ozmira_shared::async::Clock::time_point::max() - clock.now());
    if (deadline >= room) {
        // An expiry past the clock's end: the stage waits without a limit.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            co_return Ok;
        } else {
            co_return Result<T>(std::in_place, co_await std::move(operation));
        }
    }
    auto finished = co_await ozmira_shared::async::timeout(clock, deadline, std::move(operation));
    if (!finished) {
        // Expired while whoever awaits this stage abandons it (an enclosing stage whose deadline
        // passed in the same instant): that one writes the event, and this outcome goes nowhere.
        const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != boost::asio::cancellation_type::none)
            co_return Err(ctp_error(timeout_reason));
        co_return Err(stage_timed_out(stage, deadline, span, timeout_reason));
    }
    if constexpr (std::is_void_v<T>) {
        co_return Ok;
    } else {
        co_return Result<T>(std::in_place, std::move(*finished));
    }
}

}  // namespace detail

// Runs `operation` as the stage: its own value when it completes in time (also when it completes
// in the same instant the deadline passes), else CT0001.nativeTimeout after the ERROR event.
template <class T>
boost::asio::awaitable<Result<T>> run_ctp_stage_with_deadline(
    std::string_view stage, std::chrono::milliseconds deadline, boost::asio::awaitable<T> operation,
    std::optional<CtpLogSpan> span = std::nullopt) {
    return detail::run_stage(stage, deadline, kStageTimeoutReason, std::move(operation),
                             std::move(span));
}

// Runs `operation` as one of the fixed stages.
template <class T>
boost::asio::awaitable<Result<T>> run_ctp_stage(const CtpStage& stage,
                                                boost::asio::awaitable<T> operation,
                                                std::optional<CtpLogSpan> span = std::nullopt) {
    return detail::run_stage(stage.name, stage.deadline, stage.timeout_reason, std::move(operation),
                             std::move(span));
}

}  // namespace tessaro::adapters::ctp::deadline
