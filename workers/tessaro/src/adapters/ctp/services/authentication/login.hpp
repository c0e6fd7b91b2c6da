// The native login of a started CTP session: five stages in a fixed order (trading front, client
// authentication, trading login, market-data front, market-data login), each one bridge command
// through the owner thread and then one wait, under the stage's 12 s deadline, for the callback
// that completes it. A front's disconnection, the broker's refusal or a faulted callback state
// ends the login at once; nothing is retried and nothing an earlier stage did is undone. Only the
// trading login's answer is decoded: the session's trading day, native ids and highest order
// reference.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/login/login_validation.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::ctp::services::authentication {

// The bridge command a stage sends first.
enum class CtpLoginCommand : std::uint8_t {
    TradingInit,
    Authenticate,
    TradingLogin,
    MdInit,
    MdLogin
};

// One stage: its deadline (name, 12 s, time-out reason), its command and the callback (kind, API,
// request id) that completes it.
struct CtpLoginStage {
    const deadline::CtpStage* stage;
    CtpLoginCommand command;
    std::uint32_t kind;
    std::uint32_t api;
    std::int32_t request_id;
};

inline constexpr std::array<CtpLoginStage, 5> kCtpLoginStages = {{
    {&deadline::stages::kTradingFront, CtpLoginCommand::TradingInit, 1, 0, 0},
    {&deadline::stages::kClientAuthentication, CtpLoginCommand::Authenticate, 8, 0, 1},
    {&deadline::stages::kTradingLogin, CtpLoginCommand::TradingLogin, 9, 0, 2},
    {&deadline::stages::kMarketDataFront, CtpLoginCommand::MdInit, 1, 1, 0},
    {&deadline::stages::kMarketDataLogin, CtpLoginCommand::MdLogin, 9, 1, 3},
}};

// The wait of one stage over the callback state's events, each logged at INFO ("CTP login
// callback received"): the payload of the event of `kind`, `api` and `request_id` marked last.
// A disconnection of either front is CT0001.connectionLost.ctpReason; an error answer of the API
// for request 0 or `request_id`, or a refusal in the awaited answer, is the stage's login failure
// (authenticationFailed, tradingLoginFailed, marketDataLoginFailed or smsUnsupported, as ".ctp"
// or ".ctpCodeOnly"; an answer code of -6020 CT0001.smsUnsupported, of -1 CT0001.nativeFailure);
// a fault of the callback state is its error. An instrument status (kind 23) of either stage is
// kept in `statuses` when given, as its instrument's latest (fold_ctp_instrument_status): the
// front sends one for each instrument after the login and again only on a change. Every other
// event is dropped: during the login nothing else reads the queue. Suspended while the queue is
// empty; dropping the wait releases its place with the notifier.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> on_ctp_login_callback(
    native::CtpCallbackState& callbacks, std::uint32_t kind, std::uint32_t api,
    std::int32_t request_id, std::optional<deadline::CtpLogSpan> span = std::nullopt,
    domain::orders::CtpInstrumentStatuses* statuses = nullptr);

// Logs the stage as pending (INFO "CTP login stage pending": stage, request_id) and runs its wait
// under its deadline; on expiry the stage's own time-out key (the event says
// CT0001.nativeTimeout).
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> await_ctp_login_stage(
    native::CtpCallbackState& callbacks, const CtpLoginStage& stage,
    std::optional<deadline::CtpLogSpan> span = std::nullopt,
    domain::orders::CtpInstrumentStatuses* statuses = nullptr);

// The trading login's answer (36 bytes, else CT0001.nativeIncompatible): its trading day and
// highest order reference (digit texts, else CT0001.nativeFailure), front id and session id.
Result<native::CtpLoginResult> decode_ctp_login_response(std::span<const std::uint8_t> payload);

// The consent and credential checks again, then the five stages in order; the trading login's
// result, and the instrument statuses the stages kept in the session's `instrument_statuses`. A
// check that fails sends nothing to the bridge; a failing command or stage ends the login with its
// error. The password and authentication code travel only inside the commands.
boost::asio::awaitable<Result<native::CtpLoginResult>> run_ctp_login_stages(
    native::CtpNativeSession& session, const login::CtpValidatedLogin& login,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

}  // namespace tessaro::adapters::ctp::services::authentication
