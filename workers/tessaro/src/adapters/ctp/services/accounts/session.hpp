// The account side of an authenticated CTP session: the check that the login's trading day still
// holds, and the account refresh after new trades.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "adapters/ctp/domain/accounts/trading_account.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/ctp_session_steps.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "main/result.hpp"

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
// step before the packet build passed.
boost::asio::awaitable<Result<void>> refresh_ctp_account_snapshot(
    lifecycle::CtpAccountState& state, native::CtpNativeSession& session,
    const lifecycle::CtpInstrumentCatalogue& catalogue, native::CtpEventLanes& deferral_lanes,
    const lifecycle::CtpSessionSteps& steps);

}  // namespace tessaro::adapters::ctp::services::accounts
