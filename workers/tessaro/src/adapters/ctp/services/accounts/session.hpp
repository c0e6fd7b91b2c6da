// The account side of an authenticated CTP session: the check that the login's trading day still
// holds, the account refresh after new trades, and the confirmation of the day's settlement
// statement.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/domain/accounts/trading_account.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/ctp_session_steps.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "adapters/ctp/services/login/login_validation.hpp"
#include "main/result.hpp"
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"

namespace tessaro::adapters::ctp::services::accounts {

// The order-lane check, the bridge's check of `trading_day` (CT0001.tradingDayChanged when the
// front has moved on), the order-lane check again; the first failure.
boost::asio::awaitable<Result<void>> poll_ctp_account_event(native::CtpNativeSession& session,
                                                            std::string trading_day);

// Bytes of the native records the refresh reads.
inline constexpr std::size_t kCtpTradingAccountBytes =
    domain::accounts::kCtpTradingAccountRecordBytes;
inline constexpr std::size_t kCtpInvestorPositionBytes = 224;

// The account refresh after new trades: the trading-day check, the account values (every payload
// 96 bytes, else CT0001.nativeIncompatible) turned into records that must name the accounts
// already held in the same order (else CT0001.accountAuthority), the positions (224 bytes each),
// the day check again, then the state's records and position packet replaced and its revision
// counted (CT0001.reconciliationRequired at the largest). The state is changed only when every
// step passed, the packet build included.
boost::asio::awaitable<Result<void>> refresh_ctp_account_snapshot(
    lifecycle::CtpAccountState& state, native::CtpNativeSession& session,
    const domain::marketdata::CtpInstrumentCatalogue& catalogue,
    native::CtpEventLanes& deferral_lanes, const lifecycle::CtpSessionSteps& steps);

// The login's account pass: the trading-day check, the investor (exactly one, of the login's
// broker), its trading account values (the first record's account is the login's), its positions,
// the settlement confirmation status and the day's statement, the day check again. Every query
// runs through the read query queue in this order; native events of other owners that arrive
// meanwhile go to `side_lanes`. The state comes back under a fresh session id at revision 1,
// readiness "authenticated" and marked valid; a settlement that cannot be read
// (CT0001.settlementUnavailable and nothing else) does not fail the pass but leaves the state
// without a statement, with that error key and, unless the day was found confirmed, readiness
// "unavailable". Any other failure is the pass's and leaves no state.
boost::asio::awaitable<Result<lifecycle::CtpAccountState>> run_ctp_account_session(
    native::CtpNativeSession& session, native::CtpEventLanes& side_lanes,
    const std::string& broker_id, const std::string& trading_day,
    const lifecycle::CtpSessionSteps& steps);

// Reads native events until the bridge's last confirmation answer (kind 18) to `request_id` has
// arrived and each of them confirms the statement of `trading_day` for the login's broker,
// investor and first account; an answer that does not is CT0001.settlementUnavailable, the
// bridge's error answer CT0001.settlementUnavailable.ctp (.ctpCodeOnly without a message), an
// answer of the wrong size CT0001.nativeIncompatible. Everything else goes through
// `native::route_ctp_foreign_event`. No deadline of its own: the caller bounds it as a stage.
boost::asio::awaitable<Result<void>> await_ctp_settlement_confirmation(
    native::CtpNativeSession& session, std::int32_t request_id, const std::string& trading_day,
    const std::vector<std::string>& accounts, const std::string& broker_id,
    const std::string& investor_id, native::CtpEventLanes& side_lanes);

// Judges the user's decision on the state's statement: CT0001.staleSession unless it names the
// state's session and its statement (a state without a statement id has none to name); then
// "action_required" with a statement that is not blank (Unicode white space) answers whether the
// user accepted it, "trading_ready" answers false (nothing left to confirm), and any other state,
// or a blank statement, is CT0001.settlementUnavailable.
Result<bool> ctp_stale_account_session(
    const lifecycle::CtpAccountState& state,
    const ozmira_shared::dtos::accounts::SettlementDecision& decision);

// Confirms the statement of `state` with the bridge and replaces the state with a fresh read of
// the login's accounts. The state reads "authenticated" from the first step on, so no order is
// admitted on a day whose statement is not yet confirmed; it keeps that on any failure. In order:
// the trading-day check, a request id reserved on the read query queue (CT0001.requestInFlightLimit
// while a read query is queued or in flight), the confirmation command, the bridge's answer under
// "settlement_confirmation" (15 s, CT0001.nativeTimeout), the day check again, and the refresh,
// which must be marked valid and name the same investor and accounts (CT0001.accountAuthority).
// The replacement keeps the session id, counts the revision up by one
// (CT0001.reconciliationRequired at its largest) and keeps the statement id while the statement
// text is unchanged. Native events of other owners that arrive meanwhile go to `side_lanes`.
boost::asio::awaitable<Result<void>> confirm_ctp_settlement(
    lifecycle::CtpAccountState& state, native::CtpNativeSession& session,
    native::CtpEventLanes& side_lanes, const login::CtpValidatedLogin& login,
    const lifecycle::CtpSessionSteps& steps, std::optional<deadline::CtpLogSpan> span);

}  // namespace tessaro::adapters::ctp::services::accounts
